import type { HandleClientError } from '@sveltejs/kit';
import { crashReporter } from '$lib/utils/crash-reporter';

const endpoint = import.meta.env.VITE_CRASH_REPORT_ENDPOINT as string | undefined;
if (import.meta.env.PROD && endpoint) {
  crashReporter.init({
    endpoint,
    key: import.meta.env.VITE_CRASH_REPORT_KEY as string | undefined,
    sampleRate: 1.0,
  });
}

export const handleError: HandleClientError = ({ error, event, status, message }) => {
  crashReporter.capture(error, { status, message, path: event.url.pathname });
};
