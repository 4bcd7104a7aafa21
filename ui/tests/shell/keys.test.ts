// The one-key mail shortcuts stand back while a field has the focus or a layer is open.
import { afterEach, describe, expect, it } from 'vitest';
import { keysHeld, mailOnScreen } from '../../src/shell/keys';
import type { View } from '../../src/shell/layout';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keys held from the mail', () => {
  it.each([
    ['nothing open, the focus on a row', '<div data-row="1" tabindex="0" id="t"></div>', false],
    ['a text field', '<input id="t">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['a select', '<select id="t"></select>', true],
    ['an editable area, deep inside', '<div contenteditable="true"><p><b id="t">x</b></p></div>', true],
    ['inside the editor, in a quote island', '<div contenteditable="true"><div contenteditable="false"><span id="t">q</span></div></div>', true],
    ['a dialog open, the focus on the page', '<div role="dialog"></div><span id="t"></span>', true],
    ['the command bar, the focus nowhere', '<div class="bar" role="dialog" aria-modal="true"></div><span id="t"></span>', true],
    ['a menu open', '<div role="menu"></div><span id="t"></span>', true],
    ['a suggestion list open', '<ul role="listbox"></ul><span id="t"></span>', true],
    ['a question of the program', '<div role="alertdialog"></div><span id="t"></span>', true],
  ])('%s', (_n, html, want) => {
    document.body.innerHTML = html;
    const t = document.getElementById('t')!;
    if (t.tabIndex >= 0 || /INPUT|TEXTAREA|SELECT/.test(t.tagName)) t.focus();
    expect(keysHeld(document, t)).toBe(want);
  });

  it('reads the focus when the key comes from the page itself', () => {
    document.body.innerHTML = '<input id="f">';
    document.getElementById('f')!.focus();
    expect(keysHeld(document, document.body)).toBe(true);
  });
});

describe('mail keys only where the mail is on screen', () => {
  it.each<[View, boolean, boolean]>([
    ['mail', true, true],
    ['todos', true, true],
    ['sent', true, true],
    ['spam', true, true],
    // The welcome page stands in for the inbox and the to-dos until an account exists.
    ['mail', false, false],
    ['todos', false, false],
    ['drafts', true, false],
    ['notes', true, false],
    ['people', true, false],
    ['cal', true, false],
    ['outreach', true, false],
    ['agents', true, false],
    ['opportunities', true, false],
    ['settings', true, false],
    ['auto', true, false],
    ['tolvin', true, false],
  ])('%s, accounts %s', (view, accounts, want) => {
    expect(mailOnScreen(view, accounts)).toBe(want);
  });
});
