import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const CSS = readFileSync(new URL('../../dist/style.css', import.meta.url), 'utf8');

/** Flat rule list: [{ selectors, decls: Map(property -> value) }], keyframes keyed '@keyframes name'. */
function parse(text) {
  const src = text.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  let i = 0;
  const block = (prefix) => {
    while (i < src.length) {
      const open = src.indexOf('{', i);
      const close = src.indexOf('}', i);
      if (close !== -1 && (open === -1 || close < open)) {
        i = close + 1;
        return;
      }
      if (open === -1) return;
      const head = src.slice(i, open).trim();
      i = open + 1;
      if (head.startsWith('@keyframes')) {
        block(`${head} `);
        continue;
      }
      const end = src.indexOf('}', i);
      const decls = new Map();
      for (const d of src.slice(i, end).split(';')) {
        const at = d.indexOf(':');
        if (at > 0) decls.set(d.slice(0, at).trim(), d.slice(at + 1).trim().replace(/\s+/g, ' '));
      }
      i = end + 1;
      rules.push({ selectors: head.split(',').map((s) => prefix + s.trim().replace(/\s+/g, ' ')), decls });
    }
  };
  block('');
  return rules;
}

const RULES = parse(CSS);

/** The value a selector's own rules give a property (the last one written wins). */
function value(selector, property) {
  let found;
  for (const r of RULES) if (r.selectors.includes(selector) && r.decls.has(property)) found = r.decls.get(property);
  return found;
}

test('palette', () => {
  const palette = {
    '--accent': '#ffb800', '--accent-ink': '#332600', '--accent-soft': '#fff2cc', '--ink': '#1f211d',
    '--ink-soft': '#3f423c', '--muted': '#686b64', '--line': '#e9e9e2', '--canvas': '#f5f5f2', '--ok': '#4a9365',
    '--ok-soft': '#e6f1ea', '--danger': '#c95145', '--danger-soft': '#f8e8e4', '--pix': '#2b2730',
    '--chat-soft': '#e5eff7', '--order-soft': '#fff2cc', '--risk': '#c95145', '--risk-soft': '#f8e8e4',
    '--activity-soft': '#efe8f5',
  };
  for (const [name, colour] of Object.entries(palette)) assert.equal(value(':root', name), colour, name);
  // Every custom property a rule reads is defined: a typo would silently drop the colour.
  const used = new Set([...CSS.matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1]));
  for (const name of used) assert.ok(name in palette, `${name} is not defined`);
});

test('[hidden] wins over every display a class gives', () => {
  assert.equal(value('[hidden]', 'display'), 'none !important');
  for (const r of RULES) {
    if (r.selectors.includes('[hidden]')) continue;
    assert.ok(!(r.decls.get('display') || '').includes('!important'), `${r.selectors} forces its display`);
  }
  // The elements that set their own display are the ones the rule must beat.
  for (const sel of ['.bubble', '.pane.on', '.vtag.avatar']) assert.ok(value(sel, 'display'), sel);
});

test('rules the windows rely on', () => {
  const cases = [
    ['*', 'box-sizing', 'border-box'],
    ['body', 'user-select', 'none'],
    ['.pcard .compose input', 'user-select', 'text'],
    ['body.pet-window', 'background', 'transparent'],
    ['body.pet-window', 'overflow', 'hidden'],
    ['body.pet-window', 'width', '100vw'],
    ['body.pet-window', 'height', '100vh'],
    ['#pet', 'image-rendering', 'pixelated'],
    ['#pet', 'cursor', 'grab'],
    ['.visitor-window #stage', 'image-rendering', 'pixelated'],
    ['.visitor-window #stage', 'cursor', 'pointer'],
    ['.mark', 'pointer-events', 'none'],
    ['.mark', 'left', '60%'],
    ['.mark', 'top', '30%'],
    ['.bubble', 'bottom', '128px'],
    ['.bubble', 'min-width', '170px'],
    ['.bubble', 'max-width', '220px'],
    ['.bubble', 'border', '2px solid var(--pix)'],
    ['.bubble:after', 'transform', 'rotate(45deg)'],
    ['.bubble:after', 'bottom', '-9px'],
    ['.bubble.high', 'border-color', 'var(--risk)'],
    ['.bubble.high:after', 'border-color', 'var(--risk)'],
    ['.bubble.mini', 'min-width', '0'],
    ['.bubble.sign:after', 'width', '4px'],
    ['.bubble.sign:after', 'height', '12px'],
    ['.bubble.sign:after', 'transform', 'none'],
    ['.bubble.sign:after', 'border', 'none'],
    ['.bubble.sign:after', 'bottom', '-14px'],
    ['.bubble .count', 'right', '-8px'],
    ['.bubble .count', 'top', '-9px'],
    ['.pcard', 'bottom', '124px'],
    ['.pcard', 'width', '230px'],
    ['.pcard', 'overflow', 'hidden'],
    ['.pcard .menu', 'grid-template-columns', '1fr 1fr'],
    ['.pcard .mi.wide', 'grid-column', '1 / -1'],
    ['.pcard.update', 'width', '250px'],
    ['.pcard.update.forced', 'border', '2px solid var(--risk)'],
    ['.pcard .chat-list', 'max-height', '104px'],
    ['.pcard .chat-list', 'overflow', 'hidden'],
    ['.pcard .chat-list', 'justify-content', 'flex-end'],
    ['.pcard .msg span', '-webkit-line-clamp', '2'],
    ['.pcard .quick', 'flex-wrap', 'nowrap'],
    ['.visitor-window .pcard .quick', 'flex-wrap', 'wrap'],
    ['.vtag', 'transform', 'translateX(-50%)'],
    ['.vtag.avatar', 'max-width', '200px'],
    ['.vtag.avatar span', 'text-overflow', 'ellipsis'],
    ['body.panel-window', 'background', '#fff'],
    ['.pane', 'display', 'none'],
    ['.pane.on', 'display', 'block'],
    ['.settings', 'grid-template-columns', '140px 1fr'],
    ['.sw', 'width', '36px'],
    ['.sw', 'height', '21px'],
    ['.sw:after', 'left', '2px'],
    ['.sw:after', 'transition', 'left 0.15s'],
    ['.sw.on:after', 'left', '17px'],
    ['.sw.on', 'background', 'var(--ok)'],
    ['.qr.dim', 'opacity', '0.15'],
    ['.qrbox', 'position', 'relative'],
    ['.veil', 'position', 'absolute'],
  ];
  for (const [sel, prop, want] of cases) assert.equal(value(sel, prop), want, `${sel} { ${prop} }`);
});

test('category tiles beat the tile background', () => {
  const tiles = { chat: '--chat-soft', order: '--order-soft', risk: '--risk-soft', activity: '--activity-soft', health: '--ok-soft' };
  for (const [cat, colour] of Object.entries(tiles)) {
    for (const sel of [`.bubble .ic.cat-${cat}`, `.pcard .ic.cat-${cat}`, `.cat-${cat}`]) {
      assert.equal(value(sel, 'background'), `var(${colour})`, sel);
    }
  }
});

test('love hearts float up once and keep their end state', () => {
  const animation = value('.mark.love', 'animation');
  for (const part of ['mv-float', '1.3s', 'ease-out', 'forwards']) assert.ok(animation.includes(part), animation);
  assert.equal(value('@keyframes mv-float from', 'opacity'), '1');
  assert.equal(value('@keyframes mv-float to', 'opacity'), '0');
  assert.equal(value('@keyframes mv-float to', 'transform'), 'translateY(-18px)');
});

// The script keeps this much room around the pet window's card and bubble; the card's shadow must
// fade out within it, or the window's edge cuts it into a hard grey rectangle.
test('the pet window\'s card and bubble fit the room the placement keeps around them', async () => {
  const { CARD_EDGE, BUBBLE_EDGE } = await import('../../dist/js/engine/fit.js');
  const lengths = value('.pcard', 'box-shadow').split(' rgba')[0].split(' ').map((part) => Number.parseFloat(part));
  const [x, y, blur, spread = 0] = lengths;
  assert.ok(Math.abs(x) + blur + spread <= CARD_EDGE, 'the shadow reaches past the room beside the card');
  assert.ok(Math.abs(y) + blur + spread <= CARD_EDGE, 'the shadow reaches past the room below the card');
  assert.equal(value('#card', 'max-width'), `calc(100vw - ${2 * CARD_EDGE}px)`);
  assert.equal(value('#bubble', 'max-width'), `calc(100vw - ${2 * BUBBLE_EDGE}px)`);
  // The script sets left itself; a centring transform would shift the boxes off their place.
  for (const sel of ['#card', '#bubble']) assert.equal(value(sel, 'transform'), 'none', sel);
});
