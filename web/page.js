'use strict';
// The page's script: files in, controls, sound and downloads. Every
// conversion, listing and rendering is the program's own, run in WebAssembly
// (quellaro.js) on files kept in its in-memory file system; nothing the user
// drops is sent anywhere.

const SONG_ROOT = '/songs';
const FRAME_RATE = 50;  // the player's frames a second

const page = {
  engine: null,
  songs: [],        // {name, folder, bytes, listing, result, card}
  selected: null,   // the song shown in the console and the player
  audio: null,      // {context, buffer, source, startedAt, offset}
};

// ---- The converter -------------------------------------------------------

function runProgram(folder, args) {
  const fs = page.engine.FS;
  fs.chdir(folder);
  const line = new page.engine.Arguments();
  for (const arg of args) line.push_back(arg);
  try {
    return page.engine.run(line);
  } finally {
    line.delete();
  }
}

function filesIn(folder) {
  return page.engine.FS.readdir(folder).filter((name) => name !== '.' && name !== '..');
}

// Leaves the song alone in its folder, so each run starts from the same files.
function clearOutputs(song) {
  const fs = page.engine.FS;
  for (const name of filesIn(song.folder)) {
    const path = `${song.folder}/${name}`;
    if (name !== song.name && !fs.isDir(fs.stat(path).mode)) fs.unlink(path);
  }
}

function readOutput(song, extension) {
  const name = filesIn(song.folder).find((file) => file !== song.name && file.toLowerCase().endsWith(extension));
  if (!name) return null;
  return {name, bytes: page.engine.FS.readFile(`${song.folder}/${name}`)};
}

// A name that starts like an option goes after "--", as on a command line.
function songArguments(options, name) {
  return name.startsWith('-') ? [...options, '--', name] : [...options, name];
}

// ---- Options -------------------------------------------------------------

// The controls as command-line options, defaults left out.
function chosenOptions() {
  const form = document.getElementById('options');
  const value = (name) => form.elements[name].value.trim();
  const args = [];
  const text = (name, option = name) => { if (value(name) !== '') args.push(`--${option}`, value(name)); };
  const choice = (name, standard) => { if (value(name) !== standard) args.push(`--${name}`, value(name)); };
  text('tracks');
  text('melody');
  text('bass');
  choice('voices', 'parts');
  choice('chords', 'auto');
  text('arpeggio-frames');
  choice('drums', '2');
  choice('bends', 'on');
  text('rows-per-beat');
  text('speed');
  choice('tempo', 'exact');
  choice('instruments', 'gm');
  choice('chips', '1');
  text('pattern-rows');
  text('title');
  if (form.elements['pedal'].checked) args.push('--pedal');
  if (form.elements['no-volume'].checked) args.push('--no-volume');
  return args.length ? args : ['--auto'];
}

function shellWord(word) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

// ---- Listing -------------------------------------------------------------

// The --list lines as facts and a table of tracks.
function parseListing(text) {
  const facts = [];
  const tracks = [];
  const hints = [];
  for (const line of text.split(/\r?\n/)) {
    const track = /^Track (\d+): "(.*)", (.*)$/.exec(line);
    if (track) {
      tracks.push(trackRow(track[1], track[2], track[3]));
      continue;
    }
    const pair = /^([A-Za-z ]+)=(.*)$/.exec(line);
    if (!pair) continue;
    if (pair[1] === 'Highest' || pair[1] === 'Lowest' || pair[1] === 'Auto') hints.push(line);
    else facts.push(line);
  }
  return {facts, tracks, hints};
}

function trackRow(index, name, rest) {
  const row = {index, name, channels: '', instrument: '', notes: '0', range: '', atOnce: ''};
  if (rest === 'no notes') return row;
  for (const part of rest.split(', ')) {
    let match;
    if ((match = /^channels (.*)$/.exec(part))) row.channels = match[1];
    else if ((match = /^(\d+) notes?$/.exec(part))) row.notes = match[1];
    else if ((match = /^(\S+) to (\S+)$/.exec(part))) row.range = `${match[1]} to ${match[2]}`;
    else if ((match = /^(\d+) at once$/.exec(part))) row.atOnce = match[1];
    else row.instrument = row.instrument ? `${row.instrument}, ${part}` : part;
  }
  return row;
}

// ---- Songs ---------------------------------------------------------------

function addSong(name, bytes) {
  const fs = page.engine.FS;
  const folder = `${SONG_ROOT}/${page.songs.length}`;
  fs.mkdir(folder);
  fs.writeFile(`${folder}/${name}`, bytes);
  const song = {name, folder, bytes, listing: null, result: null, card: null};
  song.listing = runProgram(folder, songArguments(['--list'], name));
  song.card = songCard(song);
  page.songs.push(song);
  document.getElementById('songs').append(song.card);
  convertSong(song);
  select(song);
}

// A file the browser would not hand over (Chromium's NotReadableError for a
// file whose access was lost): its card and the console say so, as for a
// damaged song, and it is never converted.
function addUnreadable(name, error) {
  const reason = (error && error.name) || String(error);
  const text = {console: '', errors: `could not read ${name}: the browser refused it (${reason}); drop or choose it again\n`};
  const song = {name, folder: null, bytes: null, listing: text, card: null, unread: true,
    result: {options: chosenOptions(), text, module: null, pt3: null, wav: null}};
  song.card = songCard(song);
  page.songs.push(song);
  document.getElementById('songs').append(song.card);
  showDownloads(song);
  select(song);
}

function convertSong(song) {
  const options = chosenOptions();
  clearOutputs(song);
  const text = runProgram(song.folder, songArguments(options, song.name));
  const module = readOutput(song, '.txt');
  let pt3 = null;
  if (module && supports('--format')) {
    runProgram(song.folder, songArguments([...options, '--format', 'pt3'], song.name));
    pt3 = readOutput(song, '.pt3');
  }
  song.result = {options, text, module, pt3, wav: null};
  showDownloads(song);
}

// The sound is rendered when first asked for (to play or to download): the
// program's --wav on the module already converted, which gives the same WAV
// as converting again with --wav, without the second conversion.
function soundOf(song) {
  if (song.result.wav || !song.result.module || !supports('--wav')) return song.result.wav;
  const folder = `${song.folder}/sound`;
  if (!page.engine.FS.analyzePath(folder).exists) page.engine.FS.mkdir(folder);
  const fs = page.engine.FS;
  for (const name of filesIn(folder)) fs.unlink(`${folder}/${name}`);
  const name = `${stem(song.name)}.wav`;
  runProgram(song.folder, songArguments([`--wav=sound/${name}`], song.result.module.name));
  const path = `${folder}/${name}`;
  if (fs.analyzePath(path).exists) song.result.wav = {name, bytes: fs.readFile(path)};
  return song.result.wav;
}

// A register form (.vgm, .ym) is converted when first asked for, as the sound
// is: the program with the same options and an output of that name.
function registerFormOf(song, extension) {
  const fs = page.engine.FS;
  const folder = `${song.folder}/forms`;
  if (!fs.analyzePath(folder).exists) fs.mkdir(folder);
  const name = `${stem(song.name)}${extension}`;
  const path = `${folder}/${name}`;
  if (fs.analyzePath(path).exists) fs.unlink(path);
  runProgram(song.folder, [...songArguments(song.result.options, song.name), `forms/${name}`]);
  return fs.analyzePath(path).exists ? {name, bytes: fs.readFile(path)} : null;
}

function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

let helpText = null;
// Whether this build of the program knows an option.
function supports(option) {
  if (helpText === null) {
    page.engine.FS.mkdirTree('/help');
    helpText = runProgram('/help', ['--help']).console;
  }
  return helpText.includes(option);
}

function songCard(song) {
  const card = document.getElementById('song-template').content.firstElementChild.cloneNode(true);
  const title = card.querySelector('.song-name');
  title.textContent = song.name;
  title.addEventListener('click', () => select(song));
  const listing = parseListing(song.listing.console);
  card.querySelector('.song-facts').textContent = listing.facts.join(' · ');
  const body = card.querySelector('tbody');
  // Each cell names its column, for the narrow layout, where the heading row is hidden.
  const columns = [...card.querySelectorAll('thead th')].map((heading) => heading.textContent);
  for (const track of listing.tracks) {
    const row = body.insertRow();
    [track.index, track.name, track.channels, track.instrument, track.notes, track.range, track.atOnce]
      .forEach((value, column) => {
        const cell = row.insertCell();
        cell.textContent = value;
        cell.dataset.label = columns[column];
      });
  }
  if (!listing.tracks.length) card.querySelector('.scroll').hidden = true;
  card.querySelector('.hints').textContent = listing.hints.join('\n') || song.listing.errors;
  return card;
}

function downloadLink(file, type) {
  const link = document.createElement('a');
  link.download = file.name;
  link.href = URL.createObjectURL(new Blob([file.bytes], {type}));
  link.textContent = `Download ${file.name}`;
  link.className = 'button';
  return link;
}

// The WAV's link renders the sound on its first click, before the browser follows it.
function soundLink(song) {
  const link = document.createElement('a');
  link.download = `${stem(song.name)}.wav`;
  link.href = '#';
  link.textContent = `Download ${link.download}`;
  link.className = 'button';
  link.addEventListener('click', () => {
    if (link.href.startsWith('blob:')) return;
    const wav = soundOf(song);
    if (wav) link.href = URL.createObjectURL(new Blob([wav.bytes], {type: 'audio/wav'}));
  });
  return link;
}

// A register form's link converts on its first click, before the browser follows it.
function registerFormLink(song, extension) {
  const link = document.createElement('a');
  link.download = `${stem(song.name)}${extension}`;
  link.href = '#';
  link.textContent = `Download ${link.download}`;
  link.className = 'button';
  link.addEventListener('click', () => {
    if (link.href.startsWith('blob:')) return;
    const file = registerFormOf(song, extension);
    if (file) link.href = URL.createObjectURL(new Blob([file.bytes], {type: 'application/octet-stream'}));
  });
  return link;
}

function showDownloads(song) {
  const place = song.card.querySelector('.downloads');
  for (const old of place.querySelectorAll('a')) URL.revokeObjectURL(old.href);
  place.replaceChildren();
  const {module, pt3, wav} = song.result;
  if (module) place.append(downloadLink(module, 'text/plain'));
  if (pt3) place.append(downloadLink(pt3, 'application/octet-stream'));
  if (module && supports('--wav')) place.append(soundLink(song));
  if (module && supports('vgm|psg|ym')) {
    // A .ym holds one chip: a TurboSound pair goes into the .vgm alone.
    const options = song.result.options;
    const twoChips = options.some((option, i) => option === '--chips' && options[i + 1] === '2');
    for (const extension of twoChips ? ['.vgm'] : ['.vgm', '.ym']) place.append(registerFormLink(song, extension));
  }
  if (!module) place.textContent = 'Not converted: see the messages.';
}

// ---- The selected song: console, command, player, tracker view -----------

function select(song) {
  stop();
  page.selected = song;
  for (const other of page.songs) other.card.classList.toggle('current', other === song);
  document.getElementById('selected').hidden = false;
  document.getElementById('selected-name').textContent = song.name;
  showResult(song);
}

// A song that did not convert shows the program's messages alone: no command
// line for a module there is not, nothing to play, no rows.
function showResult(song) {
  const {options, text, module} = song.result;
  const args = songArguments(options, song.name);
  document.getElementById('command').textContent = ['quellaro', ...args].map(shellWord).join(' ');
  document.getElementById('console').textContent = text.console + text.errors;
  for (const id of ['command-line', 'player', 'tracker']) document.getElementById(id).hidden = !module;
  page.tracker = module ? trackerRows(song) : [];
  preparePlayer(song);
  drawTracker(0);
}

// A module text's patterns and play order; a TurboSound text gives two
// modules, the second from its own [Module] line.
function modulesOf(text) {
  const modules = [];
  let current = null;
  for (const line of text.split(/\r?\n/)) {
    if (line === '[Module]') {
      modules.push({patterns: new Map(), order: []});
      current = null;
      continue;
    }
    const module = modules[modules.length - 1];
    if (!module) continue;
    const heading = /^\[Pattern(\d+)\]$/.exec(line);
    if (heading) {
      current = [];
      module.patterns.set(heading[1], current);
    } else if (/^\[/.test(line)) {
      current = null;
    } else if (line.startsWith('PlayOrder=')) {
      module.order = line.slice('PlayOrder='.length).split(',').map((entry) => entry.replace('L', ''));
    } else if (current && line) {
      current.push(line);
    }
  }
  return modules;
}

// The played rows in order, as the module text writes them, with the frame
// each starts on, as the program's own player plays them. The two modules of
// a TurboSound text keep their rows in step: each row shows both chips.
function trackerRows(song) {
  const modules = modulesOf(new TextDecoder().decode(song.result.module.bytes));
  const lineOf = (module, position, index) => {
    const pattern = module.order[position];
    return (module.patterns.get(pattern) || [])[index] || '';
  };
  const timing = page.engine.playedRows(`${song.folder}/${song.result.module.name}`);
  const rows = [];
  for (let i = 0; i + 2 < timing.size() && modules.length; i += 3) {
    const position = timing.get(i);
    const index = timing.get(i + 1);
    const lines = modules.map((module) => lineOf(module, position, index));
    rows.push({pattern: modules[0].order[position], index, line: lines.join(' || '), frame: timing.get(i + 2)});
  }
  timing.delete();
  return rows;
}

function drawTracker(seconds) {
  const view = document.getElementById('tracker');
  const rows = page.tracker || [];
  if (!rows.length) {
    view.textContent = '';
    return;
  }
  const frame = seconds * FRAME_RATE;
  let at = 0;
  while (at + 1 < rows.length && rows[at + 1].frame <= frame) ++at;
  const lines = [];
  for (let i = Math.max(0, at - 8); i <= Math.min(rows.length - 1, at + 8); ++i) {
    const row = rows[i];
    const number = row.index.toString(16).toUpperCase().padStart(2, '0');
    lines.push(`${i === at ? '>' : ' '}${row.pattern.padStart(2, ' ')}:${number} ${row.line}`);
  }
  view.textContent = lines.join('\n');
}

// ---- Sound: the rendered WAV through WebAudio -----------------------------
// A rendered buffer, not a worklet: the program renders the WAV anyway for the
// download, so what plays is exactly what downloads, seeking is free, and it
// works from a local folder, where a worklet's module cannot load.

function preparePlayer(song) {
  const slider = document.getElementById('position');
  const button = document.getElementById('play');
  const wav = song.result.module && supports('--wav');
  page.audio = {context: page.audio && page.audio.context, buffer: null, source: null, startedAt: 0, offset: 0};
  button.disabled = !wav;
  slider.disabled = !wav;
  slider.value = 0;
  const rows = page.tracker || [];
  slider.max = rows.length ? rows[rows.length - 1].frame / FRAME_RATE + 1 : 1;
  showTime(0);
}

// Length from the WAV header: data bytes over 4 bytes a stereo 16-bit frame.
function wavSeconds(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const rate = view.getUint32(24, true);
  const dataBytes = bytes.byteLength - 44;
  return rate ? dataBytes / (rate * 4) : 0;
}

async function ensureBuffer() {
  const audio = page.audio;
  if (!audio.context) audio.context = new AudioContext();
  if (!audio.buffer) {
    const bytes = soundOf(page.selected).bytes;
    document.getElementById('position').max = wavSeconds(bytes);
    audio.buffer = await audio.context.decodeAudioData(bytes.slice().buffer);
  }
}

async function play() {
  if (!page.selected || !page.selected.result.module || !supports('--wav')) return;
  await ensureBuffer();
  const audio = page.audio;
  // Not awaited: a browser with no sound device may never resume, and the page must not hang on it.
  if (audio.context.state === 'suspended') audio.context.resume();
  const source = audio.context.createBufferSource();
  source.buffer = audio.buffer;
  source.connect(audio.context.destination);
  const offset = Number(document.getElementById('position').value);
  source.start(0, offset);
  source.onended = () => { if (audio.source === source) stop(); };
  audio.source = source;
  audio.startedAt = audio.context.currentTime - offset;
  document.getElementById('play').textContent = 'Stop';
  requestAnimationFrame(follow);
}

function stop() {
  const audio = page.audio;
  if (!audio || !audio.source) return;
  const source = audio.source;
  audio.source = null;
  source.onended = null;
  source.stop();
  document.getElementById('play').textContent = 'Play';
}

function playing() {
  return Boolean(page.audio && page.audio.source);
}

function follow() {
  if (!playing()) return;
  const seconds = page.audio.context.currentTime - page.audio.startedAt;
  document.getElementById('position').value = seconds;
  showTime(seconds);
  drawTracker(seconds);
  requestAnimationFrame(follow);
}

function showTime(seconds) {
  const whole = Math.floor(seconds);
  document.getElementById('time').textContent = `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// ---- Wiring ----------------------------------------------------------------

async function addFiles(files) {
  for (const file of files) {
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      addUnreadable(file.name, error);
      continue;
    }
    addSong(file.name, bytes);
  }
  const read = page.songs.filter((song) => !song.unread).length;
  const unread = page.songs.filter((song) => song.unread).map((song) => song.name);
  document.getElementById('status').textContent =
    `${read} ${read === 1 ? 'song' : 'songs'}: choose options, play, download.` +
    (unread.length ? ` Could not read ${unread.join(', ')}.` : '');
}

function reconvertAll() {
  stop();
  for (const song of page.songs) if (!song.unread) convertSong(song);
  if (page.selected) showResult(page.selected);
}

function wire() {
  const input = document.getElementById('files');
  input.addEventListener('change', () => {
    addFiles([...input.files]);
    input.value = '';
  });
  const drop = document.getElementById('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    addFiles([...event.dataTransfer.files]);
  });
  const form = document.getElementById('options');
  form.addEventListener('submit', (event) => event.preventDefault());
  form.addEventListener('change', reconvertAll);
  document.getElementById('play').addEventListener('click', () => (playing() ? stop() : play()));
  const slider = document.getElementById('position');
  slider.addEventListener('input', () => {
    const seconds = Number(slider.value);
    showTime(seconds);
    drawTracker(seconds);
    if (playing()) {
      stop();
      play();
    }
  });
  document.addEventListener('keydown', (event) => {
    const typing = /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(event.target.tagName) && event.target.type !== 'range';
    if (event.code !== 'Space' || typing) return;
    event.preventDefault();
    if (playing()) stop();
    else play();
  });
}

createQuellaro().then((engine) => {
  page.engine = engine;
  engine.FS.mkdir(SONG_ROOT);
  wire();
  document.getElementById('status').textContent = 'Ready: drop MIDI files or choose them.';
  document.body.dataset.ready = 'true';
});
