// The long script both voice-over benchmarks speak: varied English prose in
// paragraphs, cut to the requested length.
const sentences = [
  'The morning train left the station a few minutes late, carrying commuters who had long stopped noticing the river below.',
  'She opened the notebook, read the last line twice, and decided that the story needed a different ending.',
  'Engineers measured every joint of the old bridge before the city agreed to let trucks cross it again.',
  'In the afternoon the wind turned, and the smell of rain drifted over the fields toward the village.',
  'Nobody in the office could explain why the printer worked perfectly on Mondays and failed on every other day.',
  'The museum guide paused beside the painting and asked the children what they thought the artist was afraid of.',
];

export function benchScript(characters) {
  let script = '';
  for (let i = 0; script.length < characters; i++) {
    script += sentences[i % sentences.length] + (i % 5 === 4 ? '\n\n' : ' ');
  }
  return script.slice(0, characters);
}
