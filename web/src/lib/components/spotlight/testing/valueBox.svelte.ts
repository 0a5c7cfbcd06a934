// A reactive value a test can bind a component's prop to.
export function valueBox<T>(initial: T): { value: T } {
  const box = $state({ value: initial });
  return box;
}
