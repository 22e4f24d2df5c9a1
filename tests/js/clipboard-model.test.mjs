// What the clipboard panel shows of its entries, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displayOrder, appName, age, isShownThumb, rowText, imageSize } from '../../ui/clipboard-model.js';

test('pinned entries come first, each group in the list order', () => {
  const list = [{ id: 'A' }, { id: 'B', pinned: true }, { id: 'C' }, { id: 'D', pinned: true }];
  assert.deepEqual(displayOrder(list).map((i) => i.id), ['B', 'D', 'A', 'C']);
  assert.deepEqual(displayOrder(null), []);
  assert.deepEqual(displayOrder([null, 3, { id: 'E' }]).map((i) => i.id), ['E']);
});

test('application names: the known table, else the bare name capitalised', () => {
  const cases = [
    ['WINWORD.EXE', 'Word'],
    ['code.exe', 'VS Code'],
    ['  Slack.app ', 'Slack'],
    ['ms-teams.exe', 'Teams'],
    ['POWERPNT.exe', 'PowerPoint'],
    ['notepad.exe', 'Notepad'],
    ['MyTool.EXE', 'Mytool'],
    ['archive.exe.exe', 'Archive.exe'],
    ['éditeur', 'Éditeur'],
    ['UNKNOWN', null],
    ['   ', null],
    ['.exe', null],
    [null, null],
    [undefined, null],
    [42, null],
  ];
  for (const [source, want] of cases) assert.equal(appName(source), want, String(source));
});

test('ages in whole minutes, hours and days', () => {
  const now = 10_000_000_000;
  const cases = [
    [0, { unit: 'now' }],
    [59_999, { unit: 'now' }],
    [60_000, { unit: 'm', n: 1 }],
    [90_000, { unit: 'm', n: 1 }],
    [3_599_000, { unit: 'm', n: 59 }],
    [3_600_000, { unit: 'h', n: 1 }],
    [86_399_000, { unit: 'h', n: 23 }],
    [25 * 3_600_000, { unit: 'd', n: 1 }],
    [-5_000, { unit: 'now' }],
  ];
  for (const [ago, want] of cases) assert.deepEqual(age(now - ago, now), want, String(ago));
  assert.deepEqual(age('soon', now), { unit: 'now' });
});

test('only a JPEG data address is shown as a thumbnail', () => {
  const cases = [
    ['data:image/jpeg;base64,/9j/4AAQSkZJRg==', true],
    ['data:image/png;base64,iVBORw0KGgo=', false],
    ['data:image/jpeg;base64,/9j/" onerror="x', false],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['javascript:alert(1)', false],
    ['http://127.0.0.1/x.jpg', false],
    ['DATA:image/jpeg;base64,/9j/', false],
    ['', false],
    [null, false],
  ];
  for (const [value, want] of cases) assert.equal(isShownThumb(value), want, String(value));
});

test('a row shows the preview, or the text when there is none', () => {
  assert.equal(rowText({ preview: 'short', text: 'long text' }), 'short');
  assert.equal(rowText({ preview: '', text: 'long text' }), 'long text');
  assert.equal(rowText({}), '');
});

test('an image entry\'s size is read from its preview only in the form the history writes', () => {
  const cases = [
    [{ kind: 'image', preview: 'Image 160×90' }, '160×90'],
    [{ kind: 'image', preview: 'Image 160x90' }, null],
    [{ kind: 'image', preview: 'Image 160×90 and more' }, null],
    [{ kind: 'image', preview: '' }, null],
    [{ kind: 'image' }, null],
    [{ kind: 'text', preview: 'Image 160×90' }, null],
    [null, null],
  ];
  for (const [item, want] of cases) assert.deepEqual(imageSize(item), want, JSON.stringify(item));
});
