// The command line follows the page's rules for voice names, preview
// and preview sentences. Both read the same table of cases
// (tests/fixtures/page_rules.json), so a change on one side shows on both.
import { describe, expect, it } from 'vitest';
import { displayName, languageName, regionName } from './display';
import { sampleSentence } from './samples';
import table from '../../../tests/fixtures/page_rules.json';

interface Cases {
  displayName: [string, string][];
  sampleSentence: [string, string, string][];
  names: [string, string, string | null][];
}
const cases = table as unknown as Cases;

function answers(c: Cases): Cases {
  return {
    displayName: c.displayName.map(([s]) => [s, displayName(s)]),
    sampleSentence: c.sampleSentence.map(([s, l]) => [s, l, sampleSentence({ shortName: s, locale: l })]),
    names: c.names.map(([l]) => [l, languageName(l), regionName(l)]),
  };
}

describe('page rules shared with the command line', () => {
  it('gives the answers of the shared table', () => {
    // After a deliberate change, print JSON.stringify(answers(cases)) to renew the table.
    expect(answers(cases)).toEqual(cases);
  });
});
