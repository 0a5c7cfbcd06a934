// Where plugins are imported from: the repository site's address prefix (only
// ever compared with and cut from typed addresses, never requested), the
// raw-file host and the listing API. The defaults are the project's
// configuration, from which the pages' content security policy is also
// generated; the plain settings key `repository_endpoints` may replace them
// (tests point them at a server on this machine).

import { repositories } from '$appconfig/endpoints.json';

export interface RepositoryEndpoints {
  /** "https://", the site's host and "/": cut from typed addresses. */
  sitePrefix: string;
  /** One file: base/owner/repository/branch/path. */
  rawContentBaseUrl: string;
  /** The listing: base/repos/owner/repository/git/trees/branch?recursive=1. */
  gitTreesApiBaseUrl: string;
}

export const REPOSITORY_ENDPOINTS_KEY = 'repository_endpoints';

const MEMBERS = ['sitePrefix', 'rawContentBaseUrl', 'gitTreesApiBaseUrl'] as const;

function httpAddress(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  try {
    const url = new URL(value);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (url.search || url.hash || url.username || url.password) return null;
  } catch {
    return null;
  }
  return value;
}

// The site prefix ends with one "/", the two bases with none.
function shaped(endpoints: Record<(typeof MEMBERS)[number], string>): RepositoryEndpoints {
  return {
    sitePrefix: endpoints.sitePrefix.replace(/\/*$/, '/'),
    rawContentBaseUrl: endpoints.rawContentBaseUrl.replace(/\/+$/, ''),
    gitTreesApiBaseUrl: endpoints.gitTreesApiBaseUrl.replace(/\/+$/, ''),
  };
}

export const DEFAULT_REPOSITORY_ENDPOINTS: Readonly<RepositoryEndpoints> = Object.freeze(shaped(repositories));

/**
 * The endpoints a stored `repository_endpoints` text names: a JSON object
 * with the three members, each an http or https address. Absent gives the
 * defaults; anything unusable gives the defaults and a warning.
 */
export function repositoryEndpointsFrom(stored: string | null): RepositoryEndpoints {
  if (stored === null || stored === '') return { ...DEFAULT_REPOSITORY_ENDPOINTS };
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    value = undefined;
  }
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    const found = MEMBERS.map((member) => httpAddress(record[member]));
    if (found.every((address) => address !== null)) {
      const [sitePrefix, rawContentBaseUrl, gitTreesApiBaseUrl] = found as string[];
      return shaped({ sitePrefix, rawContentBaseUrl, gitTreesApiBaseUrl });
    }
  }
  console.warn(
    `[Settings] ${REPOSITORY_ENDPOINTS_KEY} must be a JSON object of ${MEMBERS.join(', ')} (http or https addresses); the built-in repository addresses are used`,
  );
  return { ...DEFAULT_REPOSITORY_ENDPOINTS };
}
