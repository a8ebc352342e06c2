// The page in headless Chromium against the program itself: each song is
// dropped on the page, and what the page shows and downloads is compared
// with what the program prints and writes for the same options.
//
//   node tests/web/page_test.mjs PAGE_DIR PROGRAM SONG...
//
// PAGE_DIR is the built page (build-web/web), PROGRAM the native converter.
// Chromium is found on PATH (chromium, chromium-browser) or in $CHROMIUM.
// Screenshots go to $ARTIFACTS (default: PAGE_DIR/../page-test).

import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';

const [pageArgument, programArgument, ...songs] = process.argv.slice(2);
const pageDir = pageArgument && path.resolve(pageArgument);
const program = programArgument && path.resolve(programArgument);
if (!pageDir || !program || songs.length === 0) {
  console.error('usage: node page_test.mjs PAGE_DIR PROGRAM SONG...');
  process.exit(2);
}
const artifacts = process.env.ARTIFACTS || path.join(pageDir, '..', 'page-test');
fs.mkdirSync(artifacts, {recursive: true});

let failures = 0;
function check(condition, what) {
  if (condition) return;
  failures += 1;
  console.error(`FAIL: ${what}`);
}

// ---- The program, run as a user runs it ------------------------------------

function runProgram(args, folder) {
  try {
    const stdout = execFileSync(program, args, {cwd: folder, encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe']});
    return {status: 0, stdout, stderr: ''};
  } catch (error) {
    return {status: error.status, stdout: error.stdout || '', stderr: error.stderr || ''};
  }
}

// The one-song form in a folder of its own, as the page runs it.
function programConversion(song, options, extraOutputs = []) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quellaro-page-'));
  const name = path.basename(song);
  fs.copyFileSync(song, path.join(folder, name));
  const result = runProgram([...options, ...extraOutputs, name], folder);
  const outputs = {};
  for (const file of fs.readdirSync(folder)) {
    if (file !== name) outputs[path.extname(file).toLowerCase()] = fs.readFileSync(path.join(folder, file));
  }
  fs.rmSync(folder, {recursive: true, force: true});
  return {...result, outputs};
}

function programListing(song) {
  const folder = path.dirname(song);
  return runProgram(['--list', path.basename(song)], folder);
}

// ---- A static server on loopback --------------------------------------------

const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css'};
const server = http.createServer((request, response) => {
  const file = path.join(pageDir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
  if (!file.startsWith(path.resolve(pageDir)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    const index = path.join(pageDir, 'index.html');
    if (request.url === '/' && fs.existsSync(index)) {
      response.writeHead(200, {'content-type': types['.html']}).end(fs.readFileSync(index));
      return;
    }
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {'content-type': types[path.extname(file)] || 'application/octet-stream'});
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

// ---- The browser --------------------------------------------------------------

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no Chromium found on PATH: set CHROMIUM');
}

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

async function openPage(viewport = {width: 1100, height: 900}) {
  const context = await browser.newContext({viewport, acceptDownloads: true});
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => check(false, `page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') console.error(`page console: ${message.text()}`); });
  const started = Date.now();
  await page.goto(address);
  await page.waitForSelector('body[data-ready="true"]', {state: 'attached', timeout: 10000});
  return {page, context, requests, started};
}

async function dropSongs(page, files) {
  await page.setInputFiles('#files', files);
  await page.waitForFunction((count) => document.querySelectorAll('#songs .song').length >= count, files.length);
}

async function download(page, song, extension) {
  const card = page.locator('#songs .song', {hasText: path.basename(song)});
  const link = card.locator(`a[download$="${extension}"]`);
  if ((await link.count()) === 0) return null;
  const [file] = await Promise.all([page.waitForEvent('download'), link.first().click()]);
  return fs.readFileSync(await file.path());
}

function listedTracks(text) {
  return text.split(/\r?\n/).filter((line) => /^Track \d+: /.test(line));
}

// The track table as --list lines, cell by cell.
async function pageTracks(page, song) {
  const card = page.locator('#songs .song', {hasText: path.basename(song)});
  return card.locator('tbody tr').evaluateAll((rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

function sameBytes(a, b) {
  return a !== null && b !== undefined && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

async function chooseOption(page, name, value) {
  await page.selectOption(`#options [name="${name}"]`, value);
  await page.waitForFunction((option) => document.getElementById('command').textContent.includes(option),
    `--${name} ${value}`);
}

// ---- The checks -----------------------------------------------------------------

const programHelp = runProgram(['--help'], process.cwd()).stdout;
const wavOption = (song) => (programHelp.includes('--wav') ? [`--wav=${path.basename(song, path.extname(song))}.wav`] : []);
const timings = [];

for (const song of songs) {
  const name = path.basename(song);
  const {page, context, requests, started} = await openPage();
  await dropSongs(page, [song]);
  await page.waitForFunction(() => document.getElementById('console').textContent.length > 0);
  timings.push(`${name}: loaded and converted in ${Date.now() - started} ms`);

  const listing = programListing(song);
  const rows = await pageTracks(page, song);
  const lines = listedTracks(listing.stdout);
  check(rows.length === lines.length, `${name}: ${rows.length} table rows for ${lines.length} tracks listed`);
  rows.forEach((cells, i) => {
    const line = lines[i] || '';
    check(line.startsWith(`Track ${cells[0]}: "${cells[1]}"`), `${name}: track row ${i} (${cells[0]}, ${cells[1]})`);
    for (const cell of cells.slice(2)) {
      if (cell) check(line.includes(cell), `${name}: track ${i}: '${cell}' not in '${line}'`);
    }
  });

  for (const choices of [[], [['chords', 'drop']], [['chords', 'drop'], ['chips', '2']]]) {
    const options = choices.length ? choices.flatMap(([option, value]) => [`--${option}`, value]) : ['--auto'];
    for (const [option, value] of choices) await chooseOption(page, option, value);
    const expected = programConversion(song, options);
    const shown = await page.textContent('#console');
    check(shown === expected.stdout + expected.stderr, `${name} ${options.join(' ')}: console differs`);
    const command = await page.textContent('#command');
    check(command === ['quellaro', ...options, name].join(' '), `${name}: command line '${command}'`);
    check(sameBytes(await download(page, song, '.txt'), expected.outputs['.txt']), `${name} ${options}: module`);
    const sound = programConversion(song, options, wavOption(song)).outputs['.wav'];
    if (sound) check(sameBytes(await download(page, song, '.wav'), sound), `${name} ${options}: WAV`);
    if (expected.outputs['.pt3'] !== undefined || (await page.locator('a[download$=".pt3"]').count()) > 0) {
      const binary = programConversion(song, [...options, '--format', 'pt3']);
      check(sameBytes(await download(page, song, '.pt3'), binary.outputs['.pt3']), `${name} ${options}: .pt3`);
    }
  }
  const foreign = requests.filter((url) => !url.startsWith(address) && !url.startsWith('blob:') &&
    !url.startsWith('data:'));
  check(foreign.length === 0, `${name}: the page asked for ${foreign.join(', ')}`);
  await context.close();
}

// Two songs at once: each gets its own downloads.
{
  const {page, context} = await openPage();
  const pair = songs.slice(0, 2);
  await dropSongs(page, pair);
  for (const song of pair) {
    const links = await page.locator('#songs .song', {hasText: path.basename(song)}).locator('a[download]').count();
    check(links >= 1, `${path.basename(song)}: no download among several songs`);
  }
  if (await page.isEnabled('#play')) await page.click('#play');
  await page.waitForTimeout(500);
  await page.screenshot({path: path.join(artifacts, 'page.png'), fullPage: true});
  await context.close();
}

// A damaged file: the program's own message on the page.
{
  const {page, context} = await openPage({width: 390, height: 844});
  const damaged = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quellaro-page-')), 'damaged.mid');
  fs.writeFileSync(damaged, Buffer.concat([fs.readFileSync(songs[0]).subarray(0, 30)]));
  await dropSongs(page, [damaged]);
  const expected = programConversion(damaged, ['--auto']);
  const shown = await page.textContent('#console');
  check(shown === expected.stdout + expected.stderr, `damaged file: console '${shown}'`);
  check(expected.stderr.startsWith('quellaro: '), 'damaged file: the program gives a message');
  check((await page.locator('a[download]').count()) === 0, 'damaged file: nothing to download');
  const phone = await openPage({width: 390, height: 844});
  await dropSongs(phone.page, [songs[0]]);
  await phone.page.screenshot({path: path.join(artifacts, 'phone.png'), fullPage: true});
  const wide = await phone.page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  check(!wide, 'the page is wider than a phone');
  await phone.context.close();
  await context.close();
}

await browser.close();
server.close();
for (const line of timings) console.log(line);
console.log(failures === 0 ? `page test: ${songs.length} songs, all checks passed` : `page test: ${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
