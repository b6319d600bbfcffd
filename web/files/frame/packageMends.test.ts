// @vitest-environment jsdom
// The passes over document and presentation parts: symbol-font bullets get their glyphs, a picture
// stored twice keeps its drawing, page numbers stand for the page they are drawn on and counts are
// left out, slide fields become their text, text boxes become what the renderer draws, right-to-left paragraphs keep their side, tabs
// carry their stops, phonetic guides their base and reading, and the old binary formats and password-protected packages are told
// apart from each other.
import { describe, expect, test } from 'vitest';
import { compoundFileCause } from './compoundFile';
import { defaultTabTwips, mendPart, PAGE_NUMBER, RUBY_END, RUBY_MARK, RUBY_SEP, TAB_END, TAB_MARK, wordStyles } from './packageMends';
import { symbolFont, symbolGlyph } from './symbolGlyphs';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const NS =
  `${W} xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" ` +
  'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" ' +
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" ' +
  'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml"';
const parse = (xml: string) => new DOMParser().parseFromString(xml, 'application/xml');
const wq = (doc: Document, name: string) => Array.from(doc.getElementsByTagNameNS('http://schemas.openxmlformats.org/wordprocessingml/2006/main', name));

describe('symbol-font glyphs', () => {
  test.each([
    ['\uf0b7', 'Symbol', '•'],
    ['\u00b7', 'Symbol', '•'],
    ['\uf02d', 'Symbol', '–'],
    ['\uf06c', 'Wingdings', '●'],
    ['l', 'Wingdings', '●'],
    ['\uf0a7', 'Wingdings', '▪'],
    ['\uf0d8', 'Wingdings', '➢'],
    ['\uf0fc', 'Wingdings', '✔'],
    ['\uf0b7', '', '•'],
    ['\uf001', 'Wingdings', '•'],
    ['\uf099', 'Wingdings 2', '○'],
    ['\uf0a3', 'Wingdings 2', '□'],
    ['R', 'Wingdings 2', '☑'],
    ['\uf0a1', 'Wingdings', '○'],
    ['–', 'Arial', null],
  ])('%j in %j is %j', (char, font, glyph) => {
    expect(symbolGlyph(char, symbolFont(font))).toBe(glyph);
  });
});

describe('document parts', () => {
  test('list labels in a symbol font get their glyph and lose the font; other labels stay', () => {
    const lvl = (text: string, font: string) =>
      `<w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/><w:lvlText w:val="${text}"/>` +
      (font ? `<w:rPr><w:rFonts w:ascii="${font}" w:hAnsi="${font}" w:hint="default"/></w:rPr>` : '') + '</w:lvl>';
    const xml =
      `<w:numbering ${W}><w:abstractNum w:abstractNumId="1">${lvl('\uf0b7', 'Symbol')}${lvl('\uf0a7', 'Wingdings')}` +
      `${lvl('◦', 'OpenSymbol')}${lvl('%1.', '')}${lvl('\uf0b7', '')}</w:abstractNum></w:numbering>`;
    const doc = parse(mendPart('word/numbering.xml', xml));
    expect(wq(doc, 'lvlText').map((t) => t.getAttribute('w:val'))).toEqual(['•', '▪', '◦', '%1.', '•']);
    expect(wq(doc, 'rFonts').map((f) => f.getAttribute('w:ascii'))).toEqual(['OpenSymbol']);
  });

  test('a symbol and a run in a symbol font become plain text', () => {
    const xml =
      `<w:document ${W}><w:body><w:p><w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r>` +
      '<w:r><w:rPr><w:rFonts w:ascii="Symbol" w:hAnsi="Symbol"/></w:rPr><w:t>\uf0b7</w:t></w:r><w:r><w:t>text</w:t></w:r></w:p></w:body></w:document>';
    const doc = parse(mendPart('word/document.xml', xml));
    expect(wq(doc, 't').map((t) => t.textContent)).toEqual(['✔', '•', 'text']);
    expect(wq(doc, 'sym')).toHaveLength(0);
    expect(wq(doc, 'rFonts')).toHaveLength(0);
  });

  const stored = (graphic: string) =>
    `<w:document ${NS}><w:body><w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:inline><wp:extent cx="3239770" cy="1745615"/>` +
    `<a:graphic><a:graphicData>${graphic}</a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice>` +
    '<mc:Fallback><w:pict><v:shape style="position:absolute;margin-top:-113.4pt;width:255.1pt;height:137.45pt"/></w:pict></mc:Fallback>' +
    '</mc:AlternateContent></w:r></w:p></w:body></w:document>';

  test('a picture stored with a fallback shape keeps its drawing; another shape keeps the fallback', () => {
    const picture = parse(mendPart('word/document.xml', stored('<pic:pic><pic:blipFill><a:blip r:embed="rId2" xmlns:r="r"/></pic:blipFill></pic:pic>')));
    expect(wq(picture, 'drawing')).toHaveLength(1);
    expect(wq(picture, 'pict')).toHaveLength(0);
    expect(picture.getElementsByTagNameNS('http://schemas.openxmlformats.org/markup-compatibility/2006', 'AlternateContent')).toHaveLength(0);
    expect(wq(picture, 'r')[0].firstElementChild?.localName).toBe('drawing');

    const box = stored('<wps:wsp><wps:txbx/></wps:wsp>');
    expect(mendPart('word/document.xml', box)).toBe(box);
  });

  const field = (code: string, cached: string) =>
    `<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> ${code} </w:instrText></w:r>` +
    `<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>${cached}</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>`;
  const text = (t: string) => `<w:r><w:t xml:space="preserve">${t}</w:t></w:r>`;

  test.each([
    // A page's number is put in where it is drawn; a count is left out.
    ['a footer of page labels keeps its words', text('第 ') + field('PAGE', '38') + text(' 页 / Page ') + field('PAGE', '38') + text(' of ') + field('NUMPAGES', '38'), `第 ${PAGE_NUMBER} 页 / Page ${PAGE_NUMBER} of `],
    ['a footer with more to say keeps it', text('Harbour Lane Trading, confidential, page ') + field('PAGE', '4'), `Harbour Lane Trading, confidential, page ${PAGE_NUMBER}`],
    ['a simple field too', text('Page ') + '<w:fldSimple w:instr=" PAGE "><w:r><w:t>7</w:t></w:r><w:r><w:t>0</w:t></w:r></w:fldSimple>', `Page ${PAGE_NUMBER}`],
    ['other fields stay', text('Printed ') + field('DATE \\@ "d MMMM yyyy"', '17 December 2026'), 'Printed 17 December 2026'],
  ])('%s', (_, runs, shown) => {
    const xml = `<w:ftr ${W}><w:p>${runs}</w:p></w:ftr>`;
    const doc = parse(mendPart('word/footer1.xml', xml));
    expect(wq(doc, 't').map((t) => t.textContent).join('')).toBe(shown);
  });

  // A text box as the suite stores it: the drawing, and the older shape for readers without drawings.
  const box = (frame: 'anchor' | 'inline', place: string, wrap: string) =>
    `<w:document ${NS}><w:body><w:p><w:r><w:t>Before.</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing>` +
    `<wp:${frame}>${frame === 'anchor' ? `<wp:positionH relativeFrom="column">${place}</wp:positionH>` : ''}<wp:extent cx="1800225" cy="1080135"/>${wrap}` +
    '<a:graphic><a:graphicData><wps:wsp><wps:spPr><a:solidFill><a:srgbClr val="E8EEF8"/></a:solidFill><a:ln w="635"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln></wps:spPr>' +
    '<wps:txbx><w:txbxContent><w:p><w:r><w:t>Skills</w:t></w:r></w:p><w:p><w:r><w:t>Languages</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>' +
    `</wp:${frame}></w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect style="position:absolute;width:141.75pt;height:85.05pt"><v:textbox><w:txbxContent><w:p><w:r><w:t>Skills</w:t></w:r></w:p></w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback>` +
    '</mc:AlternateContent></w:r></w:p></w:body></w:document>';
  const shown = (doc: Document) =>
    Array.from(doc.getElementsByTagNameNS('http://schemas.openxmlformats.org/wordprocessingml/2006/main', 'body')[0].children).map((e) =>
      e.localName === 'tbl' ? `[${wq(e as unknown as Document, 'tblStyle')[0].getAttribute('w:val')}: ${wq(e as unknown as Document, 't').map((t) => t.textContent).join(' ')}]` : wq(e as unknown as Document, 't').map((t) => t.textContent).join(' '),
    );
  test.each([
    ['floats at the right beside its paragraph', box('anchor', '<wp:align>right</wp:align>', '<wp:wrapSquare wrapText="bothSides"/>'), ['[orvelane-text-box-right: Skills Languages]', 'Before.']],
    ['stands on a line of its own, centred', box('anchor', '<wp:align>center</wp:align>', '<wp:wrapTopAndBottom/>'), ['[orvelane-text-box-center: Skills Languages]', 'Before.']],
    ['sits at its offset', box('anchor', '<wp:posOffset>635000</wp:posOffset>', '<wp:wrapNone/>'), ['[orvelane-text-box-block: Skills Languages]', 'Before.']],
    ['in its line keeps its words there, framed', box('inline', '', ''), ['Before. Skills Languages']],
  ])('a text box anchored to a paragraph %s', (_, xml, drawn) => {
    const doc = parse(mendPart('word/document.xml', xml));
    expect(shown(doc)).toEqual(drawn);
    expect(wq(doc, 'txbxContent')).toHaveLength(0);
    const table = wq(doc, 'tbl')[0];
    if (table) {
      expect(wq(table as unknown as Document, 'tblW')[0].getAttribute('w:w')).toBe('2835');
      expect(wq(table as unknown as Document, 'shd')[0].getAttribute('w:fill')).toBe('E8EEF8');
      expect(wq(table as unknown as Document, 'top')[0].getAttribute('w:color')).toBe('000000');
    } else expect(wq(doc, 'bdr')).toHaveLength(2);
  });

  test('right-to-left paragraphs get the side their alignment names, from their style or their own', () => {
    const styles = wordStyles(
      `<w:styles ${W}><w:docDefaults><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>` +
        '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:pPr><w:bidi w:val="0"/></w:pPr></w:style>' +
        '<w:style w:type="paragraph" w:styleId="Arabic"><w:basedOn w:val="Normal"/><w:pPr><w:bidi/></w:pPr></w:style>' +
        '<w:style w:type="paragraph" w:styleId="ArabicEnd"><w:basedOn w:val="Arabic"/><w:pPr><w:jc w:val="right"/></w:pPr></w:style></w:styles>',
    );
    const p = (pPr: string) => `<w:p><w:pPr>${pPr}</w:pPr><w:r><w:t>x</w:t></w:r></w:p>`;
    const xml = `<w:document ${W}><w:body>${[
      p('<w:bidi w:val="1"/><w:jc w:val="left"/>'),
      p('<w:bidi w:val="1"/><w:jc w:val="right"/>'),
      p('<w:pStyle w:val="ArabicEnd"/>'),
      p('<w:pStyle w:val="Arabic"/><w:jc w:val="start"/>'),
      p('<w:pStyle w:val="Arabic"/><w:jc w:val="center"/>'),
      p('<w:pStyle w:val="Arabic"/>'),
      p('<w:jc w:val="left"/>'),
      p('<w:pStyle w:val="ArabicEnd"/><w:bidi w:val="0"/>'),
    ].join('')}</w:body></w:document>`;
    const doc = parse(mendPart('word/document.xml', xml, styles));
    expect(wq(doc, 'p').map((e) => wq(e as unknown as Document, 'jc')[0]?.getAttribute('w:val') ?? null)).toEqual(['right', 'left', 'left', 'right', 'center', null, 'left', null]);
  });

  test('every tab carries the stops of its paragraph, its own or its style\'s, and the default interval', () => {
    const styles = wordStyles(
      `<w:styles ${W}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"/>` +
        '<w:style w:type="paragraph" w:styleId="TOC1"><w:basedOn w:val="Normal"/><w:pPr><w:tabs><w:tab w:val="clear" w:pos="709"/>' +
        '<w:tab w:val="right" w:leader="dot" w:pos="9638"/><w:tab w:val="bar" w:pos="100"/></w:tabs></w:pPr></w:style></w:styles>',
      defaultTabTwips(`<w:settings ${W}><w:defaultTabStop w:val="709"/></w:settings>`),
    );
    const p = (pPr: string) => `<w:p><w:pPr>${pPr}</w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>`;
    const xml = `<w:document ${W}><w:body>${[
      p('<w:pStyle w:val="TOC1"/>'),
      p('<w:tabs><w:tab w:val="center" w:pos="5669"/><w:tab w:val="left" w:leader="underscore" w:pos="2409"/><w:tab w:val="decimal" w:pos="8000"/></w:tabs>'),
      p(''),
    ].join('')}</w:body></w:document>`;
    const texts = wq(parse(mendPart('word/document.xml', xml, styles)), 'p').map((e) => e.textContent);
    expect(texts).toEqual([`a${TAB_MARK}rd9638;709${TAB_END}b`, `a${TAB_MARK}lu2409,cn5669,dn8000;709${TAB_END}b`, `a${TAB_MARK};709${TAB_END}b`]);
    expect(defaultTabTwips(null)).toBe(720);
    expect(defaultTabTwips('<w:settings')).toBe(720);
  });

  test('a phonetic guide keeps its base, in the base\'s look, and its reading with the reading\'s size', () => {
    const ruby = (base: string, reading: string) =>
      `<w:r><w:ruby><w:rubyPr><w:hps w:val="12"/></w:rubyPr><w:rt><w:r><w:t>${reading}</w:t></w:r></w:rt>` +
      `<w:rubyBase><w:r><w:rPr><w:b/></w:rPr><w:t>${base}</w:t></w:r></w:rubyBase></w:ruby></w:r>`;
    const xml = `<w:document ${W}><w:body><w:p><w:r><w:t>日文注音：</w:t></w:r>${ruby('東京', 'とうきょう')}<w:r><w:t>に</w:t></w:r></w:p></w:body></w:document>`;
    const doc = parse(mendPart('word/document.xml', xml));
    expect(wq(doc, 'ruby')).toHaveLength(0);
    expect(wq(doc, 'p')[0].textContent).toBe(`日文注音：${RUBY_MARK}東京${RUBY_SEP}とうきょう${RUBY_SEP}12${RUBY_END}に`);
    expect(wq(doc, 'r').map((r) => wq(r as unknown as Document, 'b').length)).toEqual([0, 1, 0]);
  });

  test('parts that are not read, or not XML, are left alone', () => {
    expect(mendPart('word/styles.xml', `<w:styles ${W}><w:lvlText w:val="\uf0b7"/></w:styles>`)).toContain('\uf0b7');
    expect(mendPart('word/document.xml', '<w:document><unclosed>')).toBe('<w:document><unclosed>');
  });
});

describe('slide parts', () => {
  test('bullets in a symbol font get their glyph; others stay', () => {
    const p = (font: string, char: string) => `<a:p><a:pPr>${font ? `<a:buFont typeface="${font}" charset="2"/>` : ''}<a:buChar char="${char}"/></a:pPr></a:p>`;
    const xml =
      '<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
      `<p:txBody>${p('Wingdings', '\uf06c')}${p('Symbol', '\uf02d')}${p('Arial', '–')}${p('', '•')}</p:txBody></p:sld>`;
    const doc = parse(mendPart('ppt/slides/slide2.xml', xml));
    const chars = Array.from(doc.getElementsByTagNameNS('http://schemas.openxmlformats.org/drawingml/2006/main', 'buChar')).map((b) => b.getAttribute('char'));
    expect(chars).toEqual(['●', '–', '–', '•']);
    expect(mendPart('ppt/slideMasters/slideMaster1.xml', xml)).toContain('●');
    expect(mendPart('ppt/presentation.xml', xml)).toBe(xml);
  });

  test('fields become their text: a slide number is the slide\'s place, other fields keep what the file holds', () => {
    const field = (type: string, text: string) => `<a:p><a:fld id="{1}" type="${type}"><a:rPr sz="1400"/><a:t>${text}</a:t></a:fld></a:p>`;
    const xml =
      '<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
      `<p:txBody>${field('slidenum', '7')}${field('datetime1', '2024-05-04')}</p:txBody></p:sld>`;
    const runs = (out: string) =>
      Array.from(parse(out).getElementsByTagNameNS('http://schemas.openxmlformats.org/drawingml/2006/main', 'r'), (r) => [r.firstElementChild?.localName, r.textContent]);
    expect(runs(mendPart('ppt/slides/slide3.xml', xml, undefined, 3))).toEqual([['rPr', '3'], ['rPr', '2024-05-04']]);
    expect(runs(mendPart('ppt/slides/slide3.xml', xml))).toEqual([['rPr', '7'], ['rPr', '2024-05-04']]);
    expect(mendPart('ppt/slideLayouts/slideLayout1.xml', xml)).toContain('a:fld');
  });
});

describe('compound files', () => {
  const compound = (stream: string) => {
    const bytes = new Uint8Array(2048);
    bytes.set([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
    Array.from(stream).forEach((c, i) => (bytes[1024 + i * 2] = c.charCodeAt(0)));
    return bytes;
  };
  test.each([
    ['a password-protected package', compound('EncryptedPackage'), 'locked'],
    ['an old workbook', compound('Workbook'), 'oldFormat'],
    ['an archive', new TextEncoder().encode('PK\u0003\u0004 EncryptedPackage'), null],
    ['a few bytes', new Uint8Array([0xd0, 0xcf]), null],
  ])('%s', (_, bytes, cause) => expect(compoundFileCause(bytes)).toBe(cause));
});
