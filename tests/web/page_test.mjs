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
  let {page, context, requests, started} = await openPage();
  const asked = [requests];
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

  for (const [round, choices] of [[], [['chords', 'drop']], [['chords', 'drop'], ['chips', '2']]].entries()) {
    if (round > 0) {
      // Chromium stops a page's downloads after ten or so: each set of options gets a page of its own.
      await context.close();
      ({page, context, requests} = await openPage());
      asked.push(requests);
      await dropSongs(page, [song]);
      await page.waitForFunction(() => document.getElementById('console').textContent.length > 0);
    }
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
    for (const form of ['vgm', 'ym']) {
      const registers = programConversion(song, [...options, '--format', form]).outputs[`.${form}`];
      if (registers === undefined) {
        // The program refuses the form (a .ym of two chips): the page offers none.
        const offered = await page.locator('#songs .song', {hasText: name}).locator(`a[download$=".${form}"]`).count();
        check(offered === 0, `${name} ${options}: a .${form} offered where the program writes none`);
        continue;
      }
      check(sameBytes(await download(page, song, `.${form}`), registers), `${name} ${options}: .${form}`);
    }
  }
  const foreign = asked.flat().filter((url) => !url.startsWith(address) && !url.startsWith('blob:') &&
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

// What the selected song's panel shows besides the console: the command line,
// the player and the tracker view, or none of them when there is no module.
async function panelParts(page) {
  return page.evaluate(() => ['.command', '.player', '#tracker'].map((selector) => {
    const part = document.querySelector(`#selected ${selector}`);
    return part.getClientRects().length > 0 && getComputedStyle(part).display !== 'none';
  }));
}

function shownAlone(parts, what) {
  check(parts.every((shown) => !shown), `${what}: the message is not alone (command line, player, tracker: ${parts})`);
}

// A damaged file: the program's own message on the page, and nothing else.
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
  shownAlone(await panelParts(page), 'damaged file');
  await context.close();
}

// Options the song cannot be converted with: the message alone, and the whole
// panel back once the options convert again.
{
  const {page, context} = await openPage();
  await dropSongs(page, [songs[0]]);
  const tracks = page.locator('#options [name="tracks"]');
  await tracks.fill('99');
  await tracks.press('Tab');
  await page.waitForFunction(() => document.getElementById('command').textContent.includes('--tracks 99'));
  const expected = programConversion(songs[0], ['--tracks', '99']);
  check(expected.status !== 0 && expected.outputs['.txt'] === undefined, 'track 99: the program converts it');
  check((await page.textContent('#console')) === expected.stdout + expected.stderr, 'track 99: console differs');
  shownAlone(await panelParts(page), 'track 99');
  check((await page.locator('a[download]').count()) === 0, 'track 99: something to download');
  await tracks.fill('');
  await tracks.press('Tab');
  await page.waitForFunction(() => !document.getElementById('command').textContent.includes('--tracks'));
  const parts = await panelParts(page);
  check(parts.every(Boolean), `converted again: command line, player, tracker shown: ${parts}`);
  check((await page.textContent('#tracker')).length > 0, 'converted again: no tracker rows');
  await context.close();
}

// A file the browser refuses to read (Chromium's NotReadableError once the file
// behind a chosen File has changed on disk): the page says so, and the other
// songs dropped with it convert. The chosen files are held back from the page,
// the one changed, and then dropped.
{
  const {page, context} = await openPage();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quellaro-page-'));
  const gone = path.join(folder, 'gone.mid');
  fs.copyFileSync(songs[0], gone);
  await page.evaluate(() => {
    document.getElementById('files').addEventListener('change', (event) => {
      window.heldFiles = [...event.target.files];
      event.stopImmediatePropagation();
    }, {capture: true, once: true});
  });
  await page.setInputFiles('#files', [gone, songs[0]]);
  await page.waitForFunction(() => window.heldFiles && window.heldFiles.length === 2);
  fs.writeFileSync(gone, 'changed since it was chosen');
  fs.utimesSync(gone, new Date(), new Date(Date.now() + 60000));
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    for (const file of window.heldFiles) transfer.items.add(file);
    document.getElementById('drop').dispatchEvent(
      new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  });
  const settled = await page.waitForFunction(() => document.querySelectorAll('#songs .song').length >= 2 &&
    document.getElementById('status').textContent.includes('song'), null, {timeout: 10000}).catch(() => null);
  check(settled !== null, 'unreadable file: the page never finished with the files dropped');
  const card = page.locator('#songs .song', {hasText: 'gone.mid'});
  check((await card.count()) === 1, 'unreadable file: no card');
  if ((await card.count()) === 1) {
    const hints = await card.locator('.hints').textContent();
    check(hints.startsWith('could not read gone.mid'), `unreadable file: card says '${hints}'`);
    check((await card.locator('a[download]').count()) === 0, 'unreadable file: something to download');
    await card.locator('.song-name').click();
    const shown = await page.textContent('#console');
    check(shown.startsWith('could not read gone.mid'), `unreadable file: console '${shown}'`);
    check(shown.includes('NotReadableError'), `unreadable file: not the browser's refusal: '${shown}'`);
    shownAlone(await panelParts(page), 'unreadable file');
  }
  const status = await page.textContent('#status');
  check(status.includes('Could not read gone.mid'), `unreadable file: status '${status}'`);
  const other = page.locator('#songs .song', {hasText: path.basename(songs[0])}).locator('a[download$=".txt"]');
  check((await other.count()) === 1, 'unreadable file: the song dropped with it was not converted');
  fs.rmSync(folder, {recursive: true, force: true});
  await context.close();
}

// Phone and tablet widths: the page no wider than the screen, and every cell
// of every track table whole inside its card, nothing cut off or scrolled away.
for (const width of [320, 390, 600, 800]) {
  const {page, context} = await openPage({width, height: 844});
  await dropSongs(page, songs);
  if (width === 390) await page.screenshot({path: path.join(artifacts, 'phone.png'), fullPage: true});
  const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  check(!wide, `${width} px: the page is wider than the screen`);
  const cut = await page.evaluate(() => {
    const faults = [];
    for (const card of document.querySelectorAll('#songs .song')) {
      const scroll = card.querySelector('.scroll');
      const box = scroll.getBoundingClientRect();
      if (scroll.scrollWidth > scroll.clientWidth + 1) faults.push(`${card.querySelector('h3').textContent}: table scrolls`);
      for (const cell of card.querySelectorAll('tbody td')) {
        const edge = cell.getBoundingClientRect();
        if (cell.textContent && (edge.right > box.right + 1 || edge.left < box.left - 1 ||
            cell.scrollWidth > cell.clientWidth + 1)) {
          faults.push(`${card.querySelector('h3').textContent}: '${cell.textContent}' cut`);
        }
      }
    }
    return faults;
  });
  check(cut.length === 0, `${width} px: ${cut.slice(0, 3).join('; ')}`);
  await context.close();
}

await browser.close();
server.close();
for (const line of timings) console.log(line);
console.log(failures === 0 ? `page test: ${songs.length} songs, all checks passed` : `page test: ${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
