// Ends a listener that may still be registering when its component unmounts: the stop given back
// ends it now, or as soon as its registration answers.
export function listenWhileMounted(start: () => Promise<() => void>): () => void {
  let stop: (() => void) | null = null;
  let live = true;
  start().then(
    (unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    },
    () => {
      // outside the application shell nothing is heard
    },
  );
  return () => {
    live = false;
    stop?.();
  };
}
