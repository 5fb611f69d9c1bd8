// The live page: draws the arena from botsim's state, which arrives as
// server-sent events, and fills the tables. Everything in the state comes
// from clients or botsim and is shown as text (textContent), never as markup.
// With the teacher's token in the address (#token=...), it shows the controls.
'use strict';

const canvas = document.getElementById('arena');
const context = canvas.getContext('2d');
const token = new URLSearchParams(location.hash.slice(1)).get('token');
const colourPattern = /^#[0-9a-f]{6}$/;

// What the page knows and has drawn, for a look from outside (the tests).
const livePage = { arena: null, state: null, updates: 0, drawn: { bots: [], ball: null } };
window.livePage = livePage;

let scale = 1;
let dragging = null;  // { bot, x, y } in mm while a bot is dragged

function toCanvas(x, y) {
  return [x * scale, (livePage.arena.height - y) * scale];
}

function toArena(px, py) {
  return [px / scale, livePage.arena.height - py / scale];
}

function safeColour(colour, otherwise) {
  return typeof colour === 'string' && colourPattern.test(colour) ? colour : otherwise;
}

// A team's colour, the same for every client of that team.
function teamColour(team) {
  let hash = 0;
  for (const c of team) hash = (hash * 31 + c.codePointAt(0)) >>> 0;
  return `hsl(${hash % 360}, 85%, 60%)`;
}

function holderTeam(holder) {
  const client = livePage.state.clients.find((c) => c.id === holder);
  if (!client) return holder === null ? null : `client ${holder}`;
  return client.team || `client ${client.id}`;
}

// The points of a piece of the track's centre line, every few millimetres.
function piecePoints(piece) {
  const points = [];
  const count = Math.max(1, Math.ceil(piece.length / 10));
  const k = piece.turn / piece.length;
  for (let i = 0; i <= count; ++i) {
    const s = (piece.length * i) / count;
    let x, y;
    if (Math.abs(piece.turn) < 1e-9) {
      x = piece.x + s * Math.cos(piece.heading);
      y = piece.y + s * Math.sin(piece.heading);
    } else {
      x = piece.x + (Math.sin(piece.heading + k * s) - Math.sin(piece.heading)) / k;
      y = piece.y + (Math.cos(piece.heading) - Math.cos(piece.heading + k * s)) / k;
    }
    points.push({ x, y, along: piece.along + s });
  }
  return points;
}

function strokeTrack(points, colour) {
  if (points.length < 2) return;
  context.strokeStyle = colour;
  context.beginPath();
  context.moveTo(...toCanvas(points[0].x, points[0].y));
  for (const p of points.slice(1)) context.lineTo(...toCanvas(p.x, p.y));
  context.stroke();
}

function drawArena() {
  const arena = livePage.arena;
  context.fillStyle = safeColour(arena.floor, '#000000');
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.lineWidth = arena.track_width * scale;
  context.lineCap = 'butt';
  const markFrom = arena.track_length - arena.mark_length;
  for (const piece of arena.pieces) {
    const points = piecePoints(piece);
    strokeTrack(points.filter((p) => p.along <= markFrom + 10), safeColour(arena.track, '#00c800'));
    if (arena.mark_length > 0) strokeTrack(points.filter((p) => p.along >= markFrom), safeColour(arena.mark, '#ff0000'));
  }
}

function drawBot(index, bot) {
  const arena = livePage.arena;
  const [x, y] = dragging && dragging.bot === index ? [dragging.x, dragging.y] : [bot.x, bot.y];
  const [px, py] = toCanvas(x, y);
  const radius = arena.bot_radius * scale;
  const team = holderTeam(bot.holder);
  context.fillStyle = safeColour(arena.bot_colours[index], '#ffffff');
  context.beginPath();
  context.arc(px, py, radius, 0, 2 * Math.PI);
  context.fill();
  context.lineWidth = 5;
  context.strokeStyle = team === null ? '#808080' : teamColour(team);
  context.stroke();
  context.lineWidth = 2;
  context.strokeStyle = '#000000';
  context.beginPath();
  context.moveTo(px, py);
  context.lineTo(px + radius * Math.cos(bot.angle), py - radius * Math.sin(bot.angle));
  context.stroke();
  context.fillStyle = '#000000';
  context.font = `bold ${Math.max(10, Math.round(radius))}px sans-serif`;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(String(index), px, py);
  livePage.drawn.bots[index] = { x: px, y: py, radius };
}

function draw() {
  const state = livePage.state;
  drawArena();
  state.bots.forEach((bot, index) => drawBot(index, bot));
  const [bx, by] = toCanvas(state.ball.x, state.ball.y);
  context.fillStyle = '#ff9900';
  context.beginPath();
  context.arc(bx, by, Math.max(3, livePage.arena.ball_radius * scale), 0, 2 * Math.PI);
  context.fill();
  livePage.drawn.ball = { x: bx, y: by };
}

function cell(row, text, numeric) {
  const td = document.createElement('td');
  td.textContent = text;
  if (numeric) td.className = 'number';
  row.appendChild(td);
  return td;
}

function swatch(colour) {
  const span = document.createElement('span');
  span.className = 'swatch';
  span.style.backgroundColor = safeColour(colour, '#000000');
  span.title = colour;
  return span;
}

function fillTables() {
  const state = livePage.state;
  const clientRows = state.clients.map((client) => {
    const row = document.createElement('tr');
    row.dataset.client = client.id;
    cell(row, String(client.id), true);
    const team = cell(row, client.referee ? '(referee)' : client.team);
    team.className = 'team';
    if (!client.referee && client.team) {
      const colour = swatch('#000000');
      colour.style.backgroundColor = teamColour(client.team);
      team.prepend(colour);
    }
    cell(row, client.bots.length ? client.bots.join(', ') : '–');
    cell(row, String(client.cycles), true);
    cell(row, client.round_trip_us ? `${(client.round_trip_us / 1000).toFixed(2)} ms` : '–', true);
    cell(row, client.video ? 'on' : 'off');
    return row;
  });
  document.querySelector('#clients tbody').replaceChildren(...clientRows);
  const botRows = state.bots.map((bot, index) => {
    const row = document.createElement('tr');
    row.dataset.bot = index;
    const number = cell(row, String(index));
    number.prepend(swatch(livePage.arena.bot_colours[index]));
    const team = holderTeam(bot.holder);
    cell(row, team === null ? 'free' : team);
    cell(row, bot.x.toFixed(0), true);
    cell(row, bot.y.toFixed(0), true);
    cell(row, ((bot.angle * 180) / Math.PI).toFixed(0), true);
    const sensors = cell(row, '');
    for (const colour of bot.sensors) sensors.appendChild(swatch(colour));
    return row;
  });
  document.querySelector('#bots tbody').replaceChildren(...botRows);
}

function showState(state) {
  livePage.state = state;
  livePage.updates += 1;
  document.body.dataset.updates = livePage.updates;
  document.getElementById('world-time').textContent = `world time ${(state.steps * 0.01).toFixed(2)} s`;
  document.getElementById('paused').hidden = !state.paused;
  draw();
  fillTables();
}

async function control(request) {
  const answer = document.getElementById('control-answer');
  try {
    const response = await fetch('/control', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Token': token || '' },
      body: JSON.stringify(request),
    });
    const body = await response.json();
    answer.textContent = body.ok ? `${request.cmd}: done` : `${request.cmd}: ${body.error}`;
  } catch (error) {
    answer.textContent = `${request.cmd}: ${error.message}`;
  }
}

function pointerAt(event) {
  const box = canvas.getBoundingClientRect();
  const px = ((event.clientX - box.left) * canvas.width) / box.width;
  const py = ((event.clientY - box.top) * canvas.height) / box.height;
  return toArena(px, py);
}

function clampToArena(x, y) {
  return [Math.min(Math.max(x, 0), livePage.arena.width), Math.min(Math.max(y, 0), livePage.arena.height)];
}

function setUpControls() {
  document.getElementById('controls').hidden = false;
  for (const cmd of ['pause', 'resume', 'reset']) document.getElementById(cmd).addEventListener('click', () => control({ cmd }));
  document.getElementById('step').addEventListener('click', () => control({ cmd: 'step', count: 1 }));
  canvas.addEventListener('pointerdown', (event) => {
    if (!livePage.state) return;
    const [x, y] = pointerAt(event);
    const reach = livePage.arena.bot_radius;
    const bot = livePage.state.bots.findIndex((b) => Math.hypot(b.x - x, b.y - y) <= reach);
    if (bot < 0) return;
    dragging = { bot, x, y };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    [dragging.x, dragging.y] = clampToArena(...pointerAt(event));
    draw();
  });
  canvas.addEventListener('pointerup', (event) => {
    if (!dragging) return;
    const [x, y] = clampToArena(...pointerAt(event));
    const { bot } = dragging;
    dragging = null;
    control({ cmd: 'place_bot', bot, x, y, angle: livePage.state.bots[bot].angle });
  });
}

async function start() {
  const response = await fetch('/arena');
  livePage.arena = await response.json();
  scale = canvas.width / livePage.arena.width;
  canvas.height = Math.round(livePage.arena.height * scale);
  if (token) setUpControls();
  const events = new EventSource('/events');
  const connection = document.getElementById('connection');
  events.onopen = () => { connection.textContent = 'live'; };
  events.onerror = () => { connection.textContent = 'connection lost, trying again…'; };
  events.onmessage = (event) => showState(JSON.parse(event.data));
}

start();
