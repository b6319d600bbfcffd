// A promise's rejection handler that logs the error under a prefix and lets the page go on.
export const warnWith =
  (prefix: string) =>
  (error: unknown): void =>
    console.warn(prefix, error);
