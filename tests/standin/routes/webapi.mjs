// The maker's web API: weather, trending topics and the AI chat, whose answer streams as plain UTF-8 text.
// Controls (POST /__standin/webapi/<action>):
//   weather {city?, auto?, reply}  the reply for one city, for the automatic (lat/lon or no place) request,
//                                  or, with neither, for every place without a reply of its own
//   trending {reply}               the trending body
//   chat {pieces?, answer?, split?, breakAfter?, hold?, empty?, status?, body?, contentType?}
//        pieces: the body's chunks (text, or {hex} for raw bytes); answer + split: the answer cut into
//        `split` chunks of equal byte length (so cuts fall inside characters); breakAfter: the connection
//        is destroyed after that many chunks; hold: after that many chunks the stream waits for `release`
//        (with breakAfter the same number, the break comes once the test has seen the text arrive);
//        empty: 200 with no body; status/body/contentType: a plain answer instead of a stream.
//        Without a setting the answer echoes the question: "收到：" + the last message.
//   release                        lets a held stream go on
//   chat-requests                  the parsed bodies of every chat request so far
//   reset                          every reply back to its default, the chat requests forgotten
import { json, text } from '../core.mjs';

export const name = 'webapi';
export const address = 'webApi';
export const scheme = 'https';

const defaultWeather = (location) => ({
  location,
  temp: 18,
  weather: '多云',
  icon: 'duoyun',
  aqi: '良',
  aqiLevel: 'good',
  high: 22,
  low: 12,
  updatedAt: '2026-12-16 08:00',
  forecast: ['今天', '明天', '后天', '周六', '周日', '周一', '周二'].map((label, i) => ({
    label,
    icon: i % 2 ? 'qing' : 'duoyun',
    weather: i % 2 ? '晴' : '多云',
    high: 20 + i,
    low: 10 + i,
  })),
  hourly: Array.from({ length: 8 }, (_, i) => ({
    label: `${String(8 + i).padStart(2, '0')}:00`,
    time: `${String(8 + i).padStart(2, '0')}:00`,
    icon: 'qing',
    weather: '晴',
    temp: 15 + i,
    windScale: '2级',
  })),
});

const defaultTrending = () => ({
  items: Array.from({ length: 12 }, (_, i) => ({ title: `热搜话题 ${i + 1}`, heat: String(1_000_000 - i * 50_000) })),
  updatedAt: '2026-12-16 08:00',
});

function chunkBytes(piece) {
  return typeof piece === 'object' && piece !== null && typeof piece.hex === 'string' ? Buffer.from(piece.hex, 'hex') : Buffer.from(String(piece));
}

function splitEvenly(bytes, count) {
  const n = Math.max(1, Math.min(count, bytes.length));
  const size = Math.ceil(bytes.length / n);
  const out = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, at + size));
  return out;
}

export function register(standin) {
  let weather = new Map(); // "city:<name>" | "auto" | "*" -> reply
  let trending = defaultTrending();
  let chat = {};
  let chatRequests = [];
  let waiting = []; // resolvers of held streams

  standin.route('GET', '/api/weather', (req) => {
    const city = req.query.get('city');
    const auto = !city;
    const key = auto ? 'auto' : `city:${city}`;
    return json(weather.get(key) ?? weather.get('*') ?? defaultWeather(city ?? '杭州'));
  });

  standin.route('GET', '/api/trending', () => json(trending));

  standin.route('POST', '/api/ai/chat', (req) => {
    let body = null;
    try {
      body = req.json();
    } catch {
      // kept as null: the test sees that the page sent no JSON
    }
    chatRequests.push(body);
    const c = chat;
    if (c.status !== undefined || c.body !== undefined) return text(c.body ?? '', c.status ?? 200, c.contentType ?? 'text/plain; charset=utf-8');
    if (c.empty) return text('');
    let chunks;
    if (Array.isArray(c.pieces)) chunks = c.pieces.map(chunkBytes);
    else {
      const messages = Array.isArray(body?.messages) ? body.messages : [];
      const answer = c.answer ?? `收到：${messages.at(-1)?.content ?? ''}`;
      chunks = splitEvenly(Buffer.from(answer), c.split ?? 4);
    }
    return {
      status: 200,
      headers: { 'content-type': 'text/plain; charset=utf-8' },
      async stream(res) {
        for (let i = 0; i <= chunks.length; i++) {
          if (c.hold === i) await new Promise((resolve) => waiting.push(resolve));
          if (c.breakAfter === i) return res.destroy();
          if (res.destroyed) return;
          // Each chunk is flushed before the next step, so a break comes after what was written.
          if (i < chunks.length) await new Promise((resolve) => res.write(chunks[i], resolve));
        }
        res.end();
      },
    };
  });

  standin.control('weather', (args) => {
    const key = args.city !== undefined ? `city:${args.city}` : args.auto ? 'auto' : '*';
    weather.set(key, args.reply);
  });
  standin.control('trending', (args) => {
    trending = args.reply;
  });
  standin.control('chat', (args) => {
    chat = { ...args };
  });
  standin.control('release', () => {
    const held = waiting;
    waiting = [];
    for (const resolve of held) resolve();
    return { released: held.length };
  });
  standin.control('chat-requests', () => chatRequests);
  standin.control('reset', () => {
    weather = new Map();
    trending = defaultTrending();
    chat = {};
    chatRequests = [];
    for (const resolve of waiting) resolve();
    waiting = [];
  });
}
