// Where the pet's memory goes: PSS of every process of the program's tree, by mapping (library,
// heap, anonymous memory, GPU-less GL buffers), after the idle pet has settled.
// Needs a test build (MV_E2E_BUILD, default build-test). Usage: node bench/memory-map.js [seconds, default 20]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { tree } from './process_tree.js';

const SECONDS = Number(process.argv[2]) || 20;

function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return String(pid); }
}

// PSS in KiB by mapping name; anonymous mappings are one group.
function pssByMapping(pid) {
  const groups = new Map();
  let name = null;
  for (const row of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = row.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) { name = head[1] ? path.basename(head[1]) : '[anonymous]'; continue; }
    const pss = row.match(/^Pss:\s+(\d+)/);
    if (pss) groups.set(name, (groups.get(name) || 0) + Number(pss[1]));
  }
  return groups;
}

const desktop = await startDesktop();
let app;
try {
  app = await startProgram(desktop, { extraEnv: JSON.parse(process.env.MV_BENCH_ENV || '{}') });
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  await sleep(SECONDS * 1000);
  for (const pid of tree(app.proc.pid)) {
    let groups;
    try { groups = pssByMapping(pid); } catch { continue; }
    const total = [...groups.values()].reduce((a, b) => a + b, 0);
    console.log(`== ${processName(pid)} (${pid}): PSS ${(total / 1024).toFixed(1)} MiB`);
    const rows = [...groups].sort((a, b) => b[1] - a[1]).filter(([, kb]) => kb >= 1024);
    for (const [mapping, kb] of rows) console.log(`  ${(kb / 1024).toFixed(1).padStart(6)} MiB  ${mapping}`);
  }
} finally {
  await app?.stop();
  await desktop.stop();
}
