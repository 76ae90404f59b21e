// Prints the CPU time the cursor-polling thread takes with the cursor far from the pet window
// and near it (over the window, outside its hit rectangles), on a private desktop.
import { readFileSync, readdirSync } from 'node:fs';
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';

const SAMPLE_MS = Number(process.env.MV_BENCH_SAMPLE_MS || 10000);
const TICKS = 100;  // clock ticks per second (USER_HZ)

function pollThreadTicks(pid) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const comm = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
    if (comm !== 'cursor-poll') continue;
    const fields = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);  // utime + stime
  }
  throw new Error('no cursor-poll thread');
}

async function measure(app, what) {
  const start = pollThreadTicks(app.proc.pid);
  await sleep(SAMPLE_MS);
  const used = (pollThreadTicks(app.proc.pid) - start) / TICKS;
  console.log(`${what}: ${(100 * used / (SAMPLE_MS / 1000)).toFixed(2)} % of one core`);
}

const desktop = await startDesktop();
const app = await startProgram(desktop);
try {
  const pos = await app.eval('pet', `const { native } = await import('/js/native.js'); return await native.petPosition();`);
  await desktop.x('xdotool', 'mousemove', '5', '5');
  await sleep(1000);
  await measure(app, 'cursor far from the pet');
  await desktop.x('xdotool', 'mousemove', String(Math.round(pos.x + 10)), String(Math.round(pos.y + 10)));
  await sleep(1000);
  await measure(app, 'cursor near the pet');
} finally {
  await app.stop();
  await desktop.stop();
}
