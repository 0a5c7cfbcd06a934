// The schedule choices of the hook editor. A label is the English text of
// its catalogue key (hooks.cronDescriptions.*), which screens show in the
// interface language; "custom" is no expression: the editor then shows a
// field for one.

export interface CronPreset {
  label: string;
  key: string;
  value: string;
}

export const CUSTOM_CRON = 'custom';

export const CRON_PRESETS: readonly CronPreset[] = [
  { label: 'Every minute', key: 'everyMinute', value: '* * * * *' },
  { label: 'Every 5 minutes', key: 'every5Minutes', value: '*/5 * * * *' },
  { label: 'Every 15 minutes', key: 'every15Minutes', value: '*/15 * * * *' },
  { label: 'Every hour', key: 'everyHour', value: '0 * * * *' },
  { label: 'Every 6 hours', key: 'every6Hours', value: '0 */6 * * *' },
  { label: 'Daily at 8am', key: 'daily8am', value: '0 8 * * *' },
  { label: 'Daily at 12pm', key: 'daily12pm', value: '0 12 * * *' },
  { label: 'Daily at 6pm', key: 'daily6pm', value: '0 18 * * *' },
  { label: 'Weekly (Sunday)', key: 'weeklySunday', value: '0 9 * * 0' },
  { label: 'Custom', key: 'custom', value: CUSTOM_CRON },
];
