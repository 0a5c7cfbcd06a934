// The categories of the memories typed in the settings, in the order the
// dialog offers them; a new memory starts in the first.
export const MEMORY_CATEGORIES = ['Personal', 'Work', 'Preference', 'Project', 'Context'] as const;

export const DEFAULT_CATEGORY = MEMORY_CATEGORIES[0];

/** The catalogue key of a category's label, or undefined for one the list does not hold. */
export function categoryLabelKey(category: string): string | undefined {
  return (MEMORY_CATEGORIES as readonly string[]).includes(category) ? `memory.categories.${category}` : undefined;
}
