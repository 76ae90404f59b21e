// Just enough of a document to run page scripts under node: the page's own markup (and markup a
// script sets) parsed into elements with ids, classes, attributes, text, `hidden`, `checked`,
// `style`, a settable bounding box and click listeners (clicks bubble to the ancestors), and
// simple selectors (#id, .class, tag, [attr], [attr="v"], joined by spaces).

import { readFileSync } from 'node:fs';

const VOID_TAGS = new Set(['meta', 'link', 'input', 'br', 'img', 'hr']);

class FakeClassList {
  constructor(element) {
    this.element = element;
  }

  get names() {
    return (this.element.getAttribute('class') ?? '').split(/\s+/).filter(Boolean);
  }

  set names(list) {
    this.element.setAttribute('class', list.join(' '));
  }

  contains(name) {
    return this.names.includes(name);
  }

  add(name) {
    if (!this.contains(name)) this.names = [...this.names, name];
  }

  remove(name) {
    this.names = this.names.filter((n) => n !== name);
  }

  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : Boolean(force);
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

export class FakeElement {
  constructor(tagName, attributes = {}) {
    this.tagName = tagName.toUpperCase();
    this.attributes = new Map(Object.entries(attributes));
    this.children = [];
    this.parent = null;
    this.text = '';
    this.listeners = [];
    this.classList = new FakeClassList(this);
    this.checked = this.attributes.has('checked');
    this.html = null;
    this.style = {};
    // What getBoundingClientRect answers; a test sets it where layout matters.
    this.rect = { left: 0, top: 0, width: 0, height: 0 };
    this.offsetHeight = 0;
  }

  getBoundingClientRect() {
    const r = this.rect;
    return { ...r, right: r.left + r.width, bottom: r.top + r.height };
  }

  get id() {
    return this.getAttribute('id') ?? '';
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }

  hasAttribute(name) {
    return this.attributes.has(name);
  }

  get hidden() {
    return this.attributes.has('hidden');
  }

  set hidden(value) {
    if (value) this.attributes.set('hidden', '');
    else this.attributes.delete('hidden');
  }

  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join('');
  }

  set textContent(value) {
    this.children = [];
    this.html = null;
    this.text = String(value);
  }

  get innerHTML() {
    return this.html ?? this.textContent;
  }

  /** Kept as given (the tests read back exactly what a script put in as markup) and parsed into children. */
  set innerHTML(value) {
    this.children = [];
    this.text = '';
    this.html = String(value);
    parseInto(this, this.html);
  }

  addEventListener(type, listener) {
    this.listeners.push({ type, listener });
  }

  click() {
    const event = { type: 'click', target: this, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
    for (let at = this; at; at = at.parent) {
      for (const { type, listener } of [...at.listeners]) if (type === 'click') listener(event);
    }
  }

  closest(selector) {
    for (let at = this; at && at.tagName !== '#DOCUMENT'; at = at.parent) if (matchesSimple(at, selector)) return at;
    return null;
  }

  descendants() {
    return this.children.flatMap((c) => [c, ...c.descendants()]);
  }

  querySelectorAll(selector) {
    const steps = selector.trim().split(/\s+/);
    return this.descendants().filter((element) => matchesPath(element, steps, this));
  }

  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
}

function matchesSimple(element, simple) {
  const parts = simple.match(/#[\w-]+|\.[\w-]+|\[[^\]]+\]|^[a-z][\w-]*/gi) ?? [];
  return parts.every((part) => {
    if (part.startsWith('#')) return element.id === part.slice(1);
    if (part.startsWith('.')) return element.classList.contains(part.slice(1));
    if (part.startsWith('[')) {
      const [, name, value] = part.match(/^\[([\w-]+)(?:="([^"]*)")?\]$/);
      return value === undefined ? element.hasAttribute(name) : element.getAttribute(name) === value;
    }
    return element.tagName === part.toUpperCase();
  });
}

function matchesPath(element, steps, root) {
  if (!matchesSimple(element, steps[steps.length - 1])) return false;
  let rest = steps.slice(0, -1);
  for (let up = element.parent; rest.length && up && up !== root; up = up.parent) {
    if (matchesSimple(up, rest[rest.length - 1])) rest = rest.slice(0, -1);
  }
  return rest.length === 0;
}

function parseAttributes(text) {
  const attributes = {};
  for (const [, name, value] of text.matchAll(/([^\s=/>]+)(?:="([^"]*)")?/g)) attributes[name] = value ?? '';
  return attributes;
}

function parseInto(root, html) {
  let current = root;
  for (const [, close, open, attributes, text] of html.matchAll(/<!--[\s\S]*?-->|<!DOCTYPE[^>]*>|<\/([\w-]+)\s*>|<([\w-]+)([^>]*)>|([^<]+)/gi)) {
    if (close) {
      while (current !== root && current.tagName !== close.toUpperCase()) current = current.parent;
      if (current !== root) current = current.parent;
    } else if (open) {
      const element = new FakeElement(open, parseAttributes(attributes.replace(/\/$/, '')));
      element.parent = current;
      current.children.push(element);
      if (!VOID_TAGS.has(open.toLowerCase())) current = element;
    } else if (text !== undefined && text.trim()) {
      const node = new FakeElement('#text');
      node.text = text;
      node.parent = current;
      current.children.push(node);
    }
  }
}

export class FakeDocument extends FakeElement {
  constructor(html) {
    super('#document');
    parseInto(this, html);
    this.body = this.querySelector('body');
  }

  static fromFile(url) {
    return new FakeDocument(readFileSync(url, 'utf8'));
  }

  getElementById(id) {
    return this.descendants().find((e) => e.id === id) ?? null;
  }
}

/** A local storage over a Map; `broken` makes every call throw, as a refused storage does. */
export class FakeStorage {
  constructor(entries = {}, { broken = false } = {}) {
    this.map = new Map(Object.entries(entries));
    this.broken = broken;
  }

  getItem(key) {
    if (this.broken) throw new Error('storage refused');
    return this.map.has(key) ? this.map.get(key) : null;
  }

  setItem(key, value) {
    if (this.broken) throw new Error('storage refused');
    this.map.set(key, String(value));
  }
}
