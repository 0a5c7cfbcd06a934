// Repository addresses and the request addresses built from them. Every
// piece of outside text that ends up in a request address (the typed owner,
// repository, branch and sub-path, the paths of the listing, a catalogue's
// sources and names) is checked segment by segment and percent-encoded, so
// no text can climb out of its repository or change what is asked for.

import type { RepositoryEndpoints } from '$lib/constants/repositories';

export const DEFAULT_BRANCH = 'main';

export interface RepositoryLocation {
  owner: string;
  repository: string;
  branch: string;
  /** Without leading or trailing "/"; empty for the repository's root. */
  subPath: string;
}

export class InvalidRepositoryAddressError extends Error {
  constructor(address: string) {
    super(`Invalid repository address: ${address}`);
    this.name = 'InvalidRepositoryAddressError';
  }
}

// C0 and C1 control characters and DEL.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** One path segment that may go into a request address. */
export function isSafeSegment(segment: string): boolean {
  return (
    segment !== '' &&
    segment !== '.' &&
    segment !== '..' &&
    !segment.includes('/') &&
    !segment.includes('\\') &&
    !CONTROL.test(segment)
  );
}

/** A "/"-separated path whose every segment is safe; the empty path is not. */
export function isSafePath(path: string): boolean {
  return path.split('/').every(isSafeSegment);
}

/** The path with every segment percent-encoded; the separators stay. */
export function encodePath(path: string): string {
  return UNRESERVED_PATH.test(path) ? path : path.split('/').map(encodeURIComponent).join('/');
}

// A path of characters that percent-encoding leaves as they are.
const UNRESERVED_PATH = /^[\w\-.!~*'()/]*$/;

/** The address with the first occurrence of the prefix taken out. */
export function withoutSitePrefix(address: string, sitePrefix: string): string {
  return sitePrefix ? address.replace(sitePrefix, '') : address;
}

/**
 * Owner, repository, branch and sub-path of a typed address: "owner/repo",
 * the same after the site prefix or with a trailing "/", or
 * "owner/repo/tree/branch/sub/path". A sub-path given apart wins over the
 * address's own. Throws InvalidRepositoryAddressError before anything is
 * requested when a part is missing or is no safe segment.
 */
export function parseRepositoryAddress(repoUrl: string, subPath: string, sitePrefix: string): RepositoryLocation {
  const parts = withoutSitePrefix(repoUrl, sitePrefix).replace(/\/$/, '').split('/');
  const [owner = '', repository = ''] = parts;
  let branch = DEFAULT_BRANCH;
  let path = subPath;
  if (parts.length > 3 && parts[2] === 'tree') {
    branch = parts[3];
    if (!subPath) path = parts.slice(4).join('/');
  }
  path = path.replace(/^\/+|\/+$/g, '');
  const shown = subPath ? `${repoUrl} (${subPath})` : repoUrl;
  if (![owner, repository, branch].every(isSafeSegment) || (path !== '' && !isSafePath(path))) {
    throw new InvalidRepositoryAddressError(shown);
  }
  return { owner, repository, branch, subPath: path };
}

/** The address of one file: base/owner/repository/branch/path. */
export function rawFileUrl(endpoints: RepositoryEndpoints, owner: string, repository: string, branch: string, path: string): string {
  return [endpoints.rawContentBaseUrl, encodePath(owner), encodePath(repository), encodePath(branch), encodePath(path)].join('/');
}

/** The address of the repository's recursive listing at the branch. */
export function treeListingUrl(endpoints: RepositoryEndpoints, owner: string, repository: string, branch: string): string {
  const repo = `${encodeURIComponent(owner)}/${encodeURIComponent(repository)}`;
  return `${endpoints.gitTreesApiBaseUrl}/repos/${repo}/git/trees/${encodeURIComponent(branch)}?recursive=1`;
}
