// Prints CPU and memory of the program's process tree with its four windows created and the
// pages idle, under Xvfb with openbox and a compositor. Usage: node bench/shell-idle.js [seconds]
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { cpuPercent, memory, report, tree } from './process_tree.js';

const seconds = Number(process.argv[2] || 30);
const desktop = await startDesktop();
try {
  const program = await startProgram(desktop);
  await program.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;');
  await sleep(5000);
  const pid = program.proc.pid;
  report(`four windows, idle (${seconds} s)`, await cpuPercent(pid, seconds), memory(tree(pid)), tree(pid));
  await program.stop();
} finally {
  await desktop.stop();
}
