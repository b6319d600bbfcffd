// The grid's pictures of image files: each file is fetched through the local-file address and decoded
// to a bitmap no larger than a card shows it, and only that small picture is kept (for the page's life),
// never the decoded photo: a 40-megapixel photo takes 160 MB decoded. One picture is made at a time, so
// a folder of photos never holds several decoded at once, and one no card waits for any more is dropped.

export interface ThumbnailPorts {
  // The file's bytes from the local-file address.
  fetch(url: string): Promise<Blob>;
  // Decodes the picture and gives it back encoded again, its longer edge at most `edge` pixels.
  shrink(blob: Blob, edge: number): Promise<Blob>;
  objectUrl(blob: Blob): string;
}

export interface Thumbnails {
  // The small picture's address once made; null when the file gave none.
  known(key: string): string | null | undefined;
  // Asks for the picture of `url` (kept under `key`); `done` hears its address or null. The returned
  // function withdraws the wish: a picture nobody waits for any more is not made.
  want(key: string, url: string, edge: number, done: (shown: string | null) => void): () => void;
}

interface Job {
  url: string;
  edge: number;
  waiting: Set<(shown: string | null) => void>;
}

export function createThumbnails(ports: ThumbnailPorts): Thumbnails {
  const made = new Map<string, string | null>();
  const queue = new Map<string, Job>();
  let running = false;
  let current: string | null = null;

  async function run(): Promise<void> {
    running = true;
    for (let next = queue.entries().next(); !next.done; next = queue.entries().next()) {
      const [key, job] = next.value;
      current = key;
      let shown: string | null = null;
      try {
        shown = ports.objectUrl(await ports.shrink(await ports.fetch(job.url), job.edge));
      } catch {
        // the kind icon stays
      }
      made.set(key, shown);
      queue.delete(key);
      job.waiting.forEach((done) => done(shown));
    }
    current = null;
    running = false;
  }

  return {
    known: (key) => made.get(key),
    want(key, url, edge, done) {
      const have = made.get(key);
      if (have !== undefined) {
        done(have);
        return () => {};
      }
      const job = queue.get(key) ?? { url, edge, waiting: new Set() };
      job.waiting.add(done);
      queue.set(key, job);
      if (!running) void run();
      return () => {
        job.waiting.delete(done);
        // The one being made is finished all the same, for the next card that shows it.
        if (job.waiting.size === 0 && current !== key) queue.delete(key);
      };
    },
  };
}

// The browser's decoder: the whole picture is decoded once, scaled down and let go at once.
export async function shrinkPicture(blob: Blob, edge: number): Promise<Blob> {
  const full = await createImageBitmap(blob);
  let small: ImageBitmap;
  try {
    const scale = Math.min(1, edge / Math.max(full.width, full.height, 1));
    const width = Math.max(1, Math.round(full.width * scale));
    const height = Math.max(1, Math.round(full.height * scale));
    small = await createImageBitmap(full, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
  } finally {
    full.close();
  }
  try {
    const canvas = new OffscreenCanvas(small.width, small.height);
    canvas.getContext('2d')!.drawImage(small, 0, 0);
    return await canvas.convertToBlob({ type: 'image/png' });
  } finally {
    small.close();
  }
}

export const pageThumbnails = (): Thumbnails =>
  createThumbnails({
    fetch: async (url) => {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return response.blob();
    },
    shrink: shrinkPicture,
    objectUrl: (blob) => URL.createObjectURL(blob),
  });
