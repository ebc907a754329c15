import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { app, setScript, setSelectedVoice, BUILTIN_VOICES } from '../../stores';
import GenerationPanel from './GenerationPanel.svelte';
import ScriptEditor from './ScriptEditor.svelte';
import AudioSettings from './AudioSettings.svelte';
import VoiceControls from './VoiceControls.svelte';
import { PreviewPlayer } from '../../voices';
import { createStudioRun, initialRunState, type RunState } from './run';
import { defaultVoice, selectChoices, voiceOptionLabel } from './voiceOption';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const aria = BUILTIN_VOICES.find((v) => v.shortName === 'en-US-AriaNeural')!;
const katja = BUILTIN_VOICES.find((v) => v.shortName === 'de-DE-KatjaNeural')!;

function panel(over: Partial<RunState>) {
  const state = { ...initialRunState(), ...over };
  const run = createStudioRun({ invoke: async () => null as never, fileUrl: (p) => p, saveDialog: async () => null }, state);
  return render(GenerationPanel, { props: { run } });
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ').trim() ?? '';

describe('generation panel', () => {
  it.each([
    { name: 'no voice', voice: null, script: 'Hello.', hint: 'Select a voice to enable generation.', enabled: false },
    { name: 'no voice, no script', voice: null, script: '', hint: 'Select a voice to enable generation.', enabled: false },
    { name: 'blank script', voice: aria, script: '  \n ', hint: 'Add some script text to generate.', enabled: false },
    { name: 'ready', voice: aria, script: 'Hello.', hint: null, enabled: true },
  ])('idle: $name', ({ voice, script, hint, enabled }) => {
    setSelectedVoice(voice);
    setScript(script);
    panel({});
    const button = screen.getByRole('button', { name: 'Generate voice-over' }) as HTMLButtonElement;
    expect(button.disabled).toBe(!enabled);
    for (const h of ['Select a voice to enable generation.', 'Add some script text to generate.']) {
      expect(text().includes(h)).toBe(h === hint);
    }
  });

  it.each([
    { status: 'chunking', progress: { completed: 0, total: 0 }, line: 'Splitting script into chunks…', fill: '5' },
    { status: 'generating', progress: { completed: 3, total: 8 }, line: 'Generating chunk 3 of 8…', fill: '38' },
    { status: 'generating', progress: { completed: 0, total: 0 }, line: 'Preparing…', fill: '0' },
    { status: 'generating', progress: { completed: 0, total: 20 }, line: 'Preparing…', fill: '0' },
    { status: 'concatenating', progress: { completed: 8, total: 8 }, line: 'Combining audio…', fill: '100' },
  ] as const)('busy: $line', ({ status, progress, line, fill }) => {
    panel({ status, progress });
    expect(text()).toContain(line);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(fill);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Generate voice-over' })).toBeNull();
  });

  it('done shows the player, the saved folder, both errors and the subtitle buttons', () => {
    panel({
      status: 'done',
      progress: { completed: 1, total: 1 },
      outputUrl: '/j/output.mp3?t=1',
      outputPath: '/j/output.mp3',
      savedFolder: '/out/Narrafon-1',
      saveError: null,
      error: 'Save failed: failed to save file: Permission denied (os error 13)',
      subtitlesAvailable: true,
      srtPath: '/j/output.srt',
      vttPath: '/j/output.vtt',
    });
    const t = text();
    expect(t).toContain('Done — 1 chunk combined.');
    expect(t).toContain('Saved to /out/Narrafon-1');
    expect(t).toContain('Save failed: failed to save file: Permission denied (os error 13)');
    expect(t).toContain('Subtitles:');
    // Here the page runs as in a browser: the download first, the folder second.
    for (const name of ['Play', 'Download MP3', 'New', 'Save to a folder on this computer…', '.srt', '.vtt']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }
    expect(screen.queryByRole('button', { name: 'Generate voice-over' })).toBeNull();
  });

  it('done without subtitles has no subtitle row; an auto-save failure is shown', () => {
    panel({ status: 'done', progress: { completed: 4, total: 4 }, outputUrl: '/j/o.mp3', outputPath: '/j/o.mp3', saveError: 'Auto-save failed: nope' });
    expect(text()).toContain('Done — 4 chunks combined.');
    expect(text()).toContain('Auto-save failed: nope');
    expect(text()).not.toContain('Subtitles:');
  });

  it.each([
    { completed: 2, total: 5, line: '2 of 5 chunks already done — resume picks up where it stopped.' },
    { completed: 1, total: 1, line: '1 of 1 chunk already done — resume picks up where it stopped.' },
    { completed: 0, total: 5, line: null },
  ])('error after $completed of $total', ({ completed, total, line }) => {
    setSelectedVoice(aria);
    setScript('Hello.');
    panel({ status: 'error', error: 'Chunk 3 failed: engine crashed', progress: { completed, total } });
    expect(screen.getByRole('alert').textContent).toBe('Chunk 3 failed: engine crashed');
    expect(text().includes('already done')).toBe(line !== null);
    if (line) expect(text()).toContain(line);
    const buttons = screen.getAllByRole('button').map((b) => b.textContent?.trim());
    expect(buttons).toEqual(['Generate voice-over', 'Resume']);
  });

  it('cancelled offers both a fresh start and resume', () => {
    panel({ status: 'cancelled', progress: { completed: 2, total: 5 } });
    expect(text()).toContain('Generation cancelled.');
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Generate voice-over', 'Resume']);
  });
});

describe('script editor', () => {
  it('pastes at the cursor, ignores an unreadable clipboard, and clears with undo', async () => {
    let clip: () => Promise<string> = async () => ' world';
    vi.stubGlobal('navigator', { clipboard: { readText: () => clip() } });
    setScript('');
    render(ScriptEditor);
    const clear = screen.getByRole('button', { name: 'Clear' }) as HTMLButtonElement;
    expect(clear.disabled).toBe(true);
    expect(screen.getByTestId('script-counters').textContent).toBe('0 words · 0 characters');

    clip = async () => 'Hello';
    await fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    await vi.waitFor(() => expect(app.script).toBe('Hello'));
    clip = async () => ' world';
    await fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    await vi.waitFor(() => expect(app.script).toBe('Hello world'));
    clip = () => Promise.reject(new Error('denied'));
    await fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    clip = async () => '';
    await fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    expect(app.script).toBe('Hello world');
    expect(screen.getByTestId('script-counters').textContent).toBe('2 words · 11 characters');

    // At the cursor, with a space between words.
    const field = screen.getByRole('textbox', { name: 'Script' }) as HTMLTextAreaElement;
    field.setSelectionRange(5, 5);
    clip = async () => 'there';
    await fireEvent.click(screen.getByRole('button', { name: 'Paste' }));
    await vi.waitFor(() => expect(app.script).toBe('Hello there world'));

    await fireEvent.click(clear);
    expect(app.script).toBe('');
    expect(text()).toContain('Script cleared.');
    await fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(app.script).toBe('Hello there world');
    expect(text()).not.toContain('Script cleared.');
    // Once the user writes again, Ctrl+Z is the field's own again.
    await fireEvent.click(clear);
    await fireEvent.input(field, { target: { value: 'New' } });
    await fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(app.script).toBe('New');
  });
});

describe('audio settings', () => {
  it('presets, sliders and reset store the text forms', async () => {
    render(AudioSettings);
    const reset = screen.getByRole('button', { name: 'Reset to Default' }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);

    const [speed, pitch] = screen.getAllByRole('slider') as HTMLInputElement[];
    await fireEvent.input(speed, { target: { value: '25' } });
    expect(app.voiceSettings.rate).toBe('+25%');
    expect(screen.getByRole('button', { name: 'Fast' }).getAttribute('aria-pressed')).toBe('true');
    await fireEvent.input(pitch, { target: { value: '-7' } });
    expect(app.voiceSettings.pitch).toBe('-7Hz');
    expect(screen.getByTestId('setting-pitch').textContent).toBe('-7Hz');

    await fireEvent.click(screen.getByRole('button', { name: 'Very Slow' }));
    expect(app.voiceSettings.rate).toBe('-50%');
    expect(speed.value).toBe('-50');

    await fireEvent.click(reset);
    expect(app.voiceSettings).toEqual({ rate: '+0%', pitch: '+0Hz', volume: '+0%' });
    expect(reset.disabled).toBe(true);
  });
});

describe('voice select', () => {
  it('starts on "Choose a voice…", counts, filters and keeps the chosen voice in view', async () => {
    setSelectedVoice(null);
    const preview = new PreviewPlayer({ invoke: () => Promise.reject('engine unavailable') });
    render(VoiceControls, { props: { preview } });
    const select = screen.getByLabelText('Select Voice') as HTMLSelectElement;
    // Named with the voice it previews once there is one.
    const previewButton = () => screen.getByRole('button', { name: /^Preview/ }) as HTMLButtonElement;
    const count = () => text().match(/\d+ voices \(\d+ total\)/)?.[0];

    expect(select.value).toBe('');
    expect(select.options[0].textContent).toBe('Choose a voice…');
    expect(select.options[0].disabled).toBe(true);
    // The lists fill when the user reaches for a select, not before.
    const language = screen.getByLabelText('Language') as HTMLSelectElement;
    expect(select.options).toHaveLength(1);
    expect(language.options).toHaveLength(1);
    await fireEvent.focusIn(select);
    expect(select.options).toHaveLength(BUILTIN_VOICES.length + 1);
    expect(language.options.length).toBeGreaterThan(50);
    expect(previewButton().disabled).toBe(true);
    expect(count()).toBe('322 voices (322 total)');

    await fireEvent.change(select, { target: { value: 'de-DE-KatjaNeural' } });
    expect(app.selectedVoice).toEqual(katja);

    const german = BUILTIN_VOICES.filter((v) => v.locale.startsWith('de-'));
    await fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'German' } });
    expect(count()).toBe(`${german.length} voices (322 total)`);
    expect([...select.options].slice(1).map((o) => o.value)).toEqual(german.map((v) => v.shortName));

    // A voice the filter hides stays first, and stays the select's choice.
    setSelectedVoice(aria);
    await Promise.resolve();
    expect(select.options[1].textContent).toBe('Aria — English (United States) · Female');
    expect(select.value).toBe('en-US-AriaNeural');
    expect(count()).toBe(`${german.length} voices (322 total)`);

    expect(previewButton().getAttribute('aria-label')).toBe('Preview Aria');
    await fireEvent.click(previewButton());
    await vi.waitFor(() => expect(text()).toContain('Preview failed: engine unavailable'));
  });

  it('shows only the current choice until the user reaches for a select', async () => {
    setSelectedVoice(katja);
    const preview = new PreviewPlayer({ invoke: () => Promise.reject('unused') });
    render(VoiceControls, { props: { preview } });
    const select = screen.getByLabelText('Select Voice') as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['', 'de-DE-KatjaNeural']);
    expect(select.value).toBe('de-DE-KatjaNeural');
    expect(text()).toContain('322 voices (322 total)');
    await fireEvent.pointerDown(screen.getByLabelText('Gender'));
    expect(select.options).toHaveLength(BUILTIN_VOICES.length + 1);
    expect(select.value).toBe('de-DE-KatjaNeural');
  });

  it('labels a choice with name, language, region and gender', () => {
    expect(voiceOptionLabel(aria)).toBe('Aria — English (United States) · Female');
    const inuktitut = BUILTIN_VOICES.find((v) => v.shortName === 'iu-Cans-CA-TaqqiqNeural')!;
    expect(voiceOptionLabel(inuktitut)).toBe('CA-Taqqiq — Inuktitut (Syllabics, Canada) · Male · online only');
    const blessica = BUILTIN_VOICES.find((v) => v.shortName === 'fil-PH-BlessicaNeural')!;
    expect(voiceOptionLabel(blessica)).toBe('Blessica — Filipino (Philippines) · Female · online only');
  });

  it('keeps the selected voice first when the filter hides it', () => {
    const german = BUILTIN_VOICES.filter((v) => v.locale.startsWith('de-'));
    expect(selectChoices(german, aria)[0]).toBe(aria);
    expect(selectChoices(german, katja)).toBe(german);
    expect(selectChoices(german, null)).toBe(german);
  });

  it('picks the default voice only while none is selected', () => {
    expect(defaultVoice(null, 'de-DE-KatjaNeural', BUILTIN_VOICES)).toBe(katja);
    expect(defaultVoice(aria, 'de-DE-KatjaNeural', BUILTIN_VOICES)).toBeNull();
    expect(defaultVoice(null, null, BUILTIN_VOICES)).toBeNull();
    expect(defaultVoice(null, 'xx-XX-NobodyNeural', BUILTIN_VOICES)).toBeNull();
    expect(defaultVoice(null, 'de-DE-KatjaNeural', [])).toBeNull();
  });
});
