import { describe, expect, it, vi } from 'vitest';

const asked: unknown[] = [];
vi.mock('../bridge', () => ({
  invoke: async (cmd: string, args: { text: string; name: string }) => {
    asked.push([cmd, args]);
    return `ready: ${args.text}`;
  },
}));

const { readScriptFile } = await import('./textFile');

describe('reading a chosen file', () => {
  it('hands the text with its name to the core, line ends made plain', async () => {
    const file = new File(['Line *one*\r\nLine two'], 'notes.md');
    expect(await readScriptFile(file)).toBe('ready: Line *one*\nLine two');
    expect(asked).toEqual([['spoken_script', { text: 'Line *one*\nLine two', name: 'notes.md' }]]);
  });

  it('refuses what is not UTF-8 text before asking', async () => {
    asked.length = 0;
    await expect(readScriptFile(new File([new Uint8Array([0xff, 0xfe, 0x00, 0xd8])], 'x.txt'))).rejects.toBe(
      'x.txt is not a UTF-8 text file.',
    );
    expect(asked).toEqual([]);
  });
});
