// A SAX-style pass over XML text that arrives in pieces: tags and text are handed on as they are
// found, and nothing of the document is kept. Element names lose their namespace prefix.
// An open tag where it lies in the text being scanned; valid only during the call it is passed to.
export interface Tag {
  text: string;
  from: number;
  to: number;
}

export interface XmlHandler {
  open(name: string, tag: Tag, selfClosing: boolean): void;
  close(name: string): void;
  // Text between tags, entities already decoded.
  text(text: string): void;
}

export interface XmlScanner {
  push(piece: string): void;
  // Whether the whole text was taken in (no tag left open at its end).
  end(): boolean;
}

const ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

export function decodeEntities(s: string): string {
  if (!s.includes('&')) return s;
  return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, e: string) => {
    if (e[0] !== '#') return ENTITIES[e] ?? whole;
    const code = e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// The value of attribute `name` of a tag, entities decoded; null when it is absent.
export function attribute(tag: Tag, name: string): string | null {
  const s = tag.text;
  let at = tag.from;
  for (;;) {
    at = s.indexOf(name, at + 1);
    if (at < 0 || at >= tag.to) return null;
    const before = s.charCodeAt(at - 1);
    // The name stands alone (after a space or a prefix's colon) and is followed by ="…" or ='…'.
    if ((before === 32 || before === 9 || before === 10 || before === 13 || before === 58) && s.charCodeAt(at + name.length) === 61) {
      const quote = s[at + name.length + 1];
      const from = at + name.length + 2;
      const to = s.indexOf(quote, from);
      return to < 0 || to > tag.to ? null : decodeEntities(s.slice(from, to));
    }
  }
}

function localName(tag: string, from: number): string {
  let start = from;
  let to = from;
  for (; to < tag.length; to++) {
    const c = tag.charCodeAt(to);
    if (c === 58) start = to + 1;
    else if (c === 32 || c === 47 || c === 62 || c === 9 || c === 10 || c === 13) break;
  }
  return tag.slice(start, to);
}

// A '>' inside a quoted attribute value does not end the tag.
function tagEnd(s: string, from: number): number {
  let quote = 0;
  for (let i = from; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) quote = c;
    else if (c === 62) return i;
  }
  return -1;
}

export function xmlScanner(handler: XmlHandler): XmlScanner {
  let carry = '';
  const tag: Tag = { text: '', from: 0, to: 0 };
  return {
    push(piece) {
      const s = carry + piece;
      let i = 0;
      for (;;) {
        const lt = s.indexOf('<', i);
        if (lt < 0) break;
        if (lt > i) handler.text(decodeEntities(s.slice(i, lt)));
        i = lt;
        const second = s.charCodeAt(lt + 1);
        if (second === 33 /* ! */) {
          if (s.startsWith('<![CDATA[', lt)) {
            const to = s.indexOf(']]>', lt + 9);
            if (to < 0) break;
            handler.text(s.slice(lt + 9, to));
            i = to + 3;
          } else {
            const comment = s.startsWith('<!--', lt);
            const to = comment ? s.indexOf('-->', lt + 4) : s.indexOf('>', lt);
            if (to < 0) break;
            i = to + (comment ? 3 : 1);
          }
          continue;
        }
        const gt = tagEnd(s, lt + 1);
        if (gt < 0) break;
        if (second === 47 /* / */) handler.close(localName(s, lt + 2));
        else if (second !== 63 /* ? */) {
          tag.text = s;
          tag.from = lt;
          tag.to = gt;
          handler.open(localName(s, lt + 1), tag, s.charCodeAt(gt - 1) === 47);
        }
        i = gt + 1;
      }
      // Text runs to the next tag; a piece that ends in text keeps it until that tag arrives.
      carry = s.slice(i);
      tag.text = '';
    },
    end() {
      const rest = carry.trim();
      carry = '';
      return rest === '';
    },
  };
}
