// The schedule choices of the hook editor. Labels are fixed English texts,
// shown in both interface languages; "custom" is no expression: the editor
// then shows a field for one.

export interface CronPreset {
  label: string;
  value: string;
}

export const CUSTOM_CRON = 'custom';

export const CRON_PRESETS: readonly CronPreset[] = [
  { label: 'Every minute', value: '* * * * *' },
  { label: 'Every 5 minutes', value: '*/5 * * * *' },
  { label: 'Every 15 minutes', value: '*/15 * * * *' },
  { label: 'Every hour', value: '0 * * * *' },
  { label: 'Every 6 hours', value: '0 */6 * * *' },
  { label: 'Daily at 8am', value: '0 8 * * *' },
  { label: 'Daily at 12pm', value: '0 12 * * *' },
  { label: 'Daily at 6pm', value: '0 18 * * *' },
  { label: 'Weekly (Sunday)', value: '0 9 * * 0' },
  { label: 'Custom', value: CUSTOM_CRON },
];
