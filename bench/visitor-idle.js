// Cost of visitors on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's
// whole process tree with the pet idle, first with the visitor window hidden, then with two
// guests standing beside the pet (sent to the visitor window as the pet window would).
// Usage: node bench/visitor-idle.js [seconds per state, default 60]
import { startDesktop, startProgram, sleep, waitFor } from '../tests/e2e/harness.js';
import { DEMO_SPRITE } from '../tests/e2e/fake-service/visits.js';
import { cpuNs, memory, tree } from './process_tree.js';

const SECONDS = Number(process.argv[2]) || 60;

async function measure(app, label) {
  const pids = tree(app.proc.pid);
  const t0 = Date.now();
  const c0 = cpuNs(pids);
  await sleep(SECONDS * 1000);
  const cpu = (100 * (cpuNs(tree(app.proc.pid)) - c0)) / ((Date.now() - t0) * 1e6);
  const mem = memory(tree(app.proc.pid));
  console.log(`${label.padEnd(8)} cpu ${cpu.toFixed(2)} % of one core over ${SECONDS} s   `
    + `pss ${mem.pssMB.toFixed(1)} MiB   uss ${mem.ussMB.toFixed(1)} MiB`);
}

const guest = (uid) => ({
  kind: 'page', at: Math.floor(Date.now() / 1000), target_pet_name: '团子', stay_until: Math.floor(Date.now() / 1000) + 3600,
  visitor: { user_id: uid, nickname: `访客${uid}`, avatar: '' },
  pet: { pet_id: uid, name: `客${uid}`, sprite: DEMO_SPRITE, equipped: {} },
});

const desktop = await startDesktop();
let app;
try {
  app = await startProgram(desktop);
  await waitFor(async () => (await app.eval('pet', 'return __petDebug().mode;')) === 'idle', { what: 'the idle pet' });
  // A roll of 0.9 never rests, never picks an extra and never walks: a plain idle, over and over.
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  await app.eval('pet', `const { native } = await import('/js/native.js'); await native.closeWindow('bind'); return true;`);
  await sleep(3000);
  await measure(app, 'hidden');

  const area = await app.eval('pet', `const { native } = await import('/js/native.js'); return await native.workArea();`);
  const arrival = { visitors: [guest(1), guest(2)], area, size: 'medium', petX: area.x + area.width / 2 };
  await app.eval('pet', `const { native } = await import('/js/native.js');
    await native.emit('visitor-arrive', ${JSON.stringify(arrival)}); return true;`);
  await waitFor(async () => (await app.eval('visitor', 'return __visitorDebug().phase;')) === 'stay', { what: 'the guests', timeout: 30000 });
  await sleep(3000);
  await measure(app, 'guests');
  const phase = await app.eval('visitor', 'return __visitorDebug().phase;');
  if (phase !== 'stay') console.log(`(the guests left early: ${phase})`);
} finally {
  await app?.stop();
  await desktop.stop();
}
