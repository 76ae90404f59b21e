// Play, visitors and outings of the fake service: acts on the pet and on guests, consent to need
// hints, the friends an outing may go to, the outing's course (start, recall, its end and the
// report), and what a sync reply carries of them (`visitors` with `vcursor`, `guests`, `trip`).
// In demo mode a visitor and a guest come by on the second sync after binding.

import { Refusal } from './refusal.js';

const ACT_EFFECTS = new Map([['pet', 'pet'], ['feed', 'eat'], ['play', 'play'], ['wake', 'woken']]);
const PROACTIVE_KINDS = ['hungry_bowl', 'want_walk'];
const VISITOR_ACT_KINDS = ['pat', 'flower'];
// Pats of one guest pet that still count in a day.
const PATS_COUNTED = 3;
// Touches of the own pet in a day before the service answers "pet_capped".
const PET_TOUCH_CAP = 60;
const TRIP_MINUTES = 10;
const TRIPS_A_DAY = 3;

const nowSeconds = () => Math.floor(Date.now() / 1000);
const clone = (value) => structuredClone(value);

/** The template sheet of our own pages with a manifest: a guest pet the visitor window can draw. */
export const DEMO_SPRITE = Object.freeze({
  url: 'static/template-pet.png',
  manifest: {
    actions: { idle: [0, 1, 2, 3], walk: [5, 6, 7, 8, 9, 10], happy: [11, 12, 13] },
    anchors: Array.from({ length: 24 }, () => ({ x: 46, y: 8 })),
  },
});

const DEFAULT_FRIENDS = [
  { pet_id: 201, name: '可可', owner_name: '小林', status: 'desktop' },
  { pet_id: 202, name: '布丁', owner_name: '阿杰', status: 'app' },
  { pet_id: 203, name: '年糕', owner_name: '若若', status: 'home' },
  { pet_id: 204, name: '芝麻', owner_name: '老周', status: 'closed' },
];

function demoVisit() {
  return {
    kind: 'page',
    target_pet_name: '团子',
    visitor: { user_id: 9001, nickname: '路过的小米', avatar: '' },
    pet: { pet_id: 301, name: '小米', sprite: clone(DEMO_SPRITE), equipped: {} },
  };
}

function demoGuest() {
  return {
    trip_id: `demo-${nowSeconds()}`,
    ends_at: nowSeconds() + 120,
    phrases: ['欢迎常来玩', '路上小心'],
    visitor: { user_id: 9002, nickname: '阿杰' },
    pet: { pet_id: 202, name: '布丁', sprite: clone(DEMO_SPRITE), equipped: {} },
  };
}

export class Visits {
  constructor() {
    this.reset();
  }

  reset() {
    this.visits = [];
    this.guests = [];
    this.friends = clone(DEFAULT_FRIENDS);
    this.remaining = TRIPS_A_DAY;
    this.minutes = TRIP_MINUTES;
    this.trip = null;
    this.tripNews = false;
    this.allowed = true;
    this.petTouches = 0;
    this.guestActs = new Map();
    this.demoDone = false;
  }

  /** Adds visits; each gets a key and the time now unless it has them. */
  addVisitors(list = []) {
    for (const v of list) {
      this.visits.push({ key: `v${this.visits.length + 1}`, at: nowSeconds(), ...clone(v), seq: this.visits.length + 1 });
    }
    return { vcursor: this.visits.length + 1 };
  }

  /** Adds friends' pets on an outing here; `ends_at` defaults to 2 minutes from now. */
  addGuests(list = []) {
    for (const g of list) this.guests.push({ ends_at: nowSeconds() + 120, phrases: [], ...clone(g), fresh: true });
    return {};
  }

  /** Sets the outing as the next sync reports it (null: none), e.g. "away" after a restart. */
  setTrip(trip = null) {
    this.trip = trip === null ? null : clone(trip);
    this.tripNews = true;
    return {};
  }

  /** Tunes the friends list, outings left today, an outing's minutes and the need-hint consent. */
  configure({ friends, remaining, minutes, allowed } = {}) {
    if (Array.isArray(friends)) this.friends = clone(friends);
    if (remaining !== undefined) this.remaining = Number(remaining);
    if (minutes !== undefined) this.minutes = Number(minutes);
    if (allowed !== undefined) this.allowed = Boolean(allowed);
    return {};
  }

  act(body) {
    const action = body?.action;
    if (!ACT_EFFECTS.has(action)) throw new Refusal('不认识的互动');
    if (typeof body.client_action_id !== 'string' || !body.client_action_id.startsWith('desk-')) throw new Refusal('缺少互动编号');
    if (action !== 'pet') return { effect: ACT_EFFECTS.get(action) };
    this.petTouches += Math.max(1, Number(body.touch_count) || 1);
    return this.petTouches > PET_TOUCH_CAP ? { effect: 'pet_capped' } : { effect: 'pet' };
  }

  proactive(body) {
    if (!PROACTIVE_KINDS.includes(body?.proactive_kind)) throw new Refusal('不认识的提醒');
    return { allowed: this.allowed };
  }

  visitorAct(body) {
    const kind = body?.kind;
    if (!VISITOR_ACT_KINDS.includes(kind)) throw new Refusal('不认识的互动');
    const key = `${Number(body.visitor_pet_id)}:${kind}`;
    const done = (this.guestActs.get(key) ?? 0) + 1;
    this.guestActs.set(key, done);
    if (kind === 'flower') return { already: done > 1, gain: done > 1 ? 0 : 1 };
    return { already: false, gain: done <= PATS_COUNTED ? 1 : 0 };
  }

  tripFriends() {
    const active = this.trip && this.trip.state === 'away' ? { host_pet_name: this.trip.host_pet_name } : null;
    return { friends: clone(this.friends), remaining: this.remaining, active, minutes: this.minutes };
  }

  tripStart(body) {
    const friend = this.friends.find((f) => f.pet_id === body?.host_pet_id);
    if (!friend) throw new Refusal('找不到这位好友');
    if (friend.status === 'closed') throw new Refusal('对方暂不接待');
    if (this.trip && this.trip.state === 'away') throw new Refusal('已经在串门了');
    if (this.remaining <= 0) throw new Refusal('今天的串门次数用完了');
    this.remaining -= 1;
    const mode = friend.status === 'desktop' ? 'desktop' : friend.status;
    this.trip = {
      state: 'away', ends_at: nowSeconds() + this.minutes * 60, host_pet_name: friend.name, mode,
      host_name: friend.owner_name, started: nowSeconds(),
    };
    this.tripNews = true;
    return { ends_at: this.trip.ends_at, host_pet_name: friend.name, mode };
  }

  tripRecall() {
    if (!this.trip || this.trip.state !== 'away') throw new Refusal('它没有出门');
    this.trip = this.report(true);
    this.tripNews = true;
    return {};
  }

  tripMessage(body) {
    const guest = this.guests.find((g) => g.trip_id === body?.trip_id);
    const phrase = Number(body?.phrase);
    if (!guest || !Number.isInteger(phrase) || phrase < 0 || phrase >= guest.phrases.length) throw new Refusal('留言没送到');
    return { message: guest.phrases[phrase] };
  }

  report(recalled) {
    const t = this.trip;
    const minutes = Math.max(1, Math.ceil((nowSeconds() - (t.started ?? nowSeconds())) / 60));
    return {
      state: 'back', ends_at: t.ends_at, host_pet_name: t.host_pet_name, mode: t.mode, recalled,
      minutes, flowers: 1, pats: 3, message: '下次再来玩～', host_name: t.host_name ?? '',
    };
  }

  /**
   * What a sync reply carries of visits and outings: `news` says whether anything is new since
   * the last sync (the reply then counts as changed), `fields` go into every changed reply.
   */
  syncPart(svc, query) {
    const vcursor = Number(query.get('vcursor')) || 0;
    if (svc.demoDelayMs > 0 && vcursor > 0 && !this.demoDone) {
      this.demoDone = true;
      this.addVisitors([demoVisit()]);
      this.addGuests([demoGuest()]);
    }
    const now = nowSeconds();
    if (this.trip && this.trip.state === 'away' && now >= this.trip.ends_at) {
      this.trip = this.report(false);
      this.tripNews = true;
    }
    this.guests = this.guests.filter((g) => g.ends_at > now);
    const visitors = this.visits.filter((v) => v.seq >= vcursor).map(({ seq, ...v }) => v);
    const news = visitors.length > 0 || this.tripNews || this.guests.some((g) => g.fresh);
    const fields = {
      vcursor: this.visits.length + 1,
      visitors,
      guests: this.guests.map(({ fresh, ...g }) => g),
      trip: this.trip === null ? null : (({ started, ...t }) => t)(this.trip),
    };
    return { news, fields };
  }

  /** Called once a changed reply has gone out: what it carried is no longer news. */
  delivered() {
    for (const g of this.guests) g.fresh = false;
    this.tripNews = false;
    if (this.trip && this.trip.state === 'back') this.trip = null;
  }
}

export const VISIT_ENDPOINTS = [
  { path: 'act', method: 'POST', auth: true, data: (svc, req) => svc.visits.act(req.json) },
  { path: 'visitorAct', method: 'POST', auth: true, data: (svc, req) => svc.visits.visitorAct(req.json) },
  { path: 'proactive', method: 'POST', auth: true, data: (svc, req) => svc.visits.proactive(req.json) },
  { path: 'trip/friends', method: 'GET', auth: true, data: (svc) => svc.visits.tripFriends() },
  { path: 'trip/start', method: 'POST', auth: true, data: (svc, req) => svc.visits.tripStart(req.json) },
  { path: 'trip/message', method: 'POST', auth: true, data: (svc, req) => svc.visits.tripMessage(req.json) },
  { path: 'trip/recall', method: 'POST', auth: true, data: (svc) => svc.visits.tripRecall() },
];

export const VISIT_CONTROL = {
  'POST /visitors': (svc, b) => svc.visits.addVisitors(b.visitors),
  'POST /guests': (svc, b) => svc.visits.addGuests(b.guests),
  'POST /trip': (svc, b) => svc.visits.setTrip(b.trip),
  'POST /visits/configure': (svc, b) => svc.visits.configure(b),
};
