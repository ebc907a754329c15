import { describe, expect, it } from 'vitest';
import { markdownToSpoken, readScriptFile } from './textFile';

describe('Markdown reduced to spoken text', () => {
  it.each([
    { name: 'headings and emphasis', md: '# Welcome\n\nThis is **bold**, *soft* and __strong__ and _light_.', spoken: 'Welcome\n\nThis is bold, soft and strong and light.' },
    { name: 'links, images and inline code', md: 'See [the guide](https://x.y/z) and ![a chart](c.png); run `make`.', spoken: 'See the guide and a chart; run make.' },
    { name: 'lists and quotes', md: '- one\n* two\n1. three\n- [x] four\n> quoted words', spoken: 'one\ntwo\nthree\nfour\nquoted words' },
    { name: 'code blocks, rules, comments and front matter', md: '---\ntitle: x\n---\nBefore.\n\n```js\nlet a = 1;\n```\n\n***\n<!-- note -->\nAfter.', spoken: 'Before.\n\nAfter.' },
    { name: 'tables read as rows', md: '| Name | Age |\n|---|---:|\n| Ann | 3 |', spoken: 'Name, Age\nAnn, 3' },
    { name: 'snake_case and escapes stay words', md: 'Use file_name_here and 2 \\* 3.', spoken: 'Use file_name_here and 2 * 3.' },
    { name: 'dialogue lines for a podcast', md: '**Alice:** Hello.\n**Bob:** Hi!', spoken: 'Alice: Hello.\nBob: Hi!' },
  ])('$name', ({ md, spoken }) => {
    expect(markdownToSpoken(md)).toBe(spoken);
  });
});

describe('reading a chosen file', () => {
  it('keeps plain text as written, drops a BOM and Windows line ends', async () => {
    const file = new File(['\uFEFFLine *one*\r\nLine two'], 'script.txt');
    expect(await readScriptFile(file)).toBe('Line *one*\nLine two');
  });

  it('reduces Markdown by the file name and refuses what is not text', async () => {
    expect(await readScriptFile(new File(['# Title\n\nText.'], 'notes.MD'))).toBe('Title\n\nText.');
    await expect(readScriptFile(new File([new Uint8Array([0xff, 0xfe, 0x00, 0xd8])], 'x.txt'))).rejects.toBe(
      'x.txt is not a UTF-8 text file.',
    );
  });
});
