// Load beside a program: its processes and one busy `yes` per processor held on the same two
// processors, so the order its threads, its pages and the session take their turns in is the one a
// busy machine gives, and races that a quiet machine hides come out.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

function allowedProcessors(): number[] {
  const list = /Cpus_allowed_list:\s*(.*)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '0';
  return list.split(',').flatMap((part) => {
    const [a, b] = part.split('-').map(Number);
    return Array.from({ length: (b ?? a) - a + 1 }, (_, i) => a + i);
  });
}

// Holds `pids` (every thread of each) on two processors beside a spinner on each; the returned
// function ends the spinners (the held processes stay where they were put).
export function spinBeside(pids: number[]): () => void {
  const cpus = allowedProcessors().slice(-2).join(',');
  for (const pid of pids) execFileSync('taskset', ['-a', '-p', '-c', cpus, String(pid)], { stdio: 'ignore' });
  const spinners = cpus.split(',').map((cpu) => spawn('taskset', ['-c', cpu, 'yes'], { stdio: 'ignore' }));
  return () => {
    for (const s of spinners) if (s.exitCode === null && s.signalCode === null) s.kill('SIGKILL');
  };
}
