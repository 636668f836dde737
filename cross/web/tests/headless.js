// The headless program built for node must play exactly as the Linux one:
// each script is run by both, each in a folder of its own, and every file
// they leave (screenshots, clips, VARKO.HI, VARKO.CFG) and what they print
// must be the same byte for byte. The data files they read, made by the
// generator built for each, must be the same too.
//   node headless.js LINUX_BUILD NODE_BUILD
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [linuxBuild, nodeBuild] = process.argv.slice(2).map((folder) => path.resolve(folder));
const here = __dirname;
const root = path.resolve(here, '../../..');

const runs = [
  { script: path.join(root, 'tests/scripts/demo.txt') },
  { script: path.join(root, 'tests/scripts/demo.txt'), args: ['--gif', 'clip.gif', '--from', '1', '--to', '3'] },
  { script: path.join(here, 'scripts/head-vs-cpu.txt') },
  { script: path.join(here, 'scripts/head-vs-head.txt') },
  { script: path.join(here, 'scripts/cpu-and-head.txt') },
  // The command line's own answers: online play is left out of both builds
  // only in the browser's, so only its answer is looked at there.
  { args: ['--version'] },
  { args: ['--headless', '--script', 'absent.txt'] },
];

function files(folder) {
  const found = {};
  for (const name of fs.readdirSync(folder)) {
    if (name === 'DATA' || name === 'script.txt') continue;
    const file = path.join(folder, name);
    const info = fs.statSync(file);
    // The mode too: emscripten's own umask would make every file mode 000.
    if (info.isFile()) found[name] = { bytes: fs.readFileSync(file), mode: (info.mode & 0o777).toString(8) };
  }
  return found;
}

function run(program, data, run) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'varko-headless-'));
  try {
    fs.symlinkSync(data, path.join(folder, 'DATA'));
    const args = [];
    if (run.script) {
      fs.copyFileSync(run.script, path.join(folder, 'script.txt'));
      args.push('--headless', '--script', 'script.txt');
    }
    args.push(...(run.args || []));
    const result = spawnSync(program[0], [...program.slice(1), ...args], { cwd: folder, timeout: 300000 });
    assert.ifError(result.error);
    return { status: result.status, stdout: String(result.stdout), stderr: String(result.stderr), files: files(folder) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

function sameFolder(a, b, label) {
  const names = (folder) => fs.readdirSync(folder).sort();
  assert.deepStrictEqual(names(b), names(a), `${label}: the same files`);
  for (const name of names(a)) {
    assert.ok(fs.readFileSync(path.join(a, name)).equals(fs.readFileSync(path.join(b, name))), `${label}: ${name}`);
  }
}

const linux = [path.join(linuxBuild, 'varko')];
const node = [process.execPath, path.join(nodeBuild, 'varko.js')];
sameFolder(path.join(linuxBuild, 'DATA'), path.join(nodeBuild, 'DATA'), 'the data files');

let failed = 0;
for (const each of runs) {
  const label = [each.script ? path.basename(each.script) : '', ...(each.args || [])].join(' ').trim();
  try {
    const want = run(linux, path.join(linuxBuild, 'DATA'), each);
    const got = run(node, path.join(nodeBuild, 'DATA'), each);
    assert.strictEqual(got.status, want.status, 'exit status');
    assert.strictEqual(got.stdout, want.stdout, 'output');
    assert.strictEqual(got.stderr, want.stderr, 'messages');
    assert.deepStrictEqual(Object.keys(got.files).sort(), Object.keys(want.files).sort(), 'the files left');
    if (each.script) assert.ok(Object.keys(want.files).some((name) => name.endsWith('.png')), 'screenshots taken');
    for (const name of Object.keys(want.files)) {
      assert.ok(got.files[name].bytes.equals(want.files[name].bytes), `${name} differs`);
      assert.strictEqual(got.files[name].mode, want.files[name].mode, `${name}: its mode`);
    }
    console.log(`ok: ${label} (${Object.keys(want.files).sort().join(', ')})`);
  } catch (error) {
    failed++;
    console.log(`FAILED: ${label}: ${error.message}`);
  }
}

// Online play is not in the browser's build, and says so at once.
for (const option of ['--host', '--join', '--list']) {
  const online = spawnSync(node[0], [...node.slice(1), option], { timeout: 60000 });
  const said = String(online.stderr);
  if (online.status === 2 && /online play is not in this build/.test(said)) {
    console.log(`ok: ${option} says online play is not in this build`);
  } else {
    failed++;
    console.log(`FAILED: ${option}: status ${online.status}, said ${JSON.stringify(said)}`);
  }
}

// Nor are game codes, which fail as a run (1), not as a bad command line.
for (const line of [['--host', '--code'], ['--join', 'K7Q2XM'], ['--watch', 'k7q2xm']]) {
  const coded = spawnSync(node[0], [...node.slice(1), ...line], { timeout: 60000 });
  const said = String(coded.stderr);
  if (coded.status === 1 && /game codes are not in this build/.test(said) && said.trim().split('\n').length === 1) {
    console.log(`ok: ${line.join(' ')} says game codes are not in this build`);
  } else {
    failed++;
    console.log(`FAILED: ${line.join(' ')}: status ${coded.status}, said ${JSON.stringify(said)}`);
  }
}

process.exit(failed ? 1 : 0);
