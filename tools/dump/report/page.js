// The build puts the strict directive and the table `wire` (protocol/'s
// fields) before this script.
// Draws the recorded run from the JSON beside this script: the arena with
// every driven bot's path, the moment the slider points at (with its video
// frame), and the timeline of sensors, drive commands, requests and round
// trips. Every text from the recording goes in as text, never as markup.
(function () {
  const run = JSON.parse(document.getElementById("run").textContent);
  const rows = run.rows;
  const count = rows.cycle.length;
  const arena = run.arena;
  const byId = (id) => document.getElementById(id);

  function note(kind, message) {
    const line = document.createElement("p");
    line.className = "note " + kind;
    line.textContent = message;
    byId("notes").appendChild(line);
  }

  function seconds(ms) { return (ms / 1000).toFixed(2) + " s"; }

  // ---- what the run was ----
  byId("who").textContent = run.referee ? "A referee's run" :
    "Team \u201c" + run.team + "\u201d, student \u201c" + run.student + "\u201d";
  document.title = "Run report: " + (run.referee ? "referee" : run.team);
  byId("file").textContent = run.file + ": " + run.cycles + " cycles, from " +
    new Date(run.startMs).toISOString().replace("T", " ").replace("Z", " UTC") +
    (count ? ", " + seconds(rows.t[count - 1]) + " long" : "");
  if (run.damage) note("damage", "This recording is damaged (" + run.damage + "): the report shows the run up to the damage.");
  if (!run.video) note("novideo", "This recording holds no video.");
  if (run.video) for (const text of run.video.notes) note("", "Video: " + text + ".");
  if (run.dropped) note("", "The recorder dropped " + run.dropped + " packets.");
  // What was left out to keep the page small, and how much.
  const thinned = [["cycles", "cycles"], ["events", "requests and answers"], ["moves", "moves of the bots not driven"]];
  for (const [part, what] of thinned) {
    const kept = run.thinned[part];
    if (kept.shown < kept.of) note("thinned", "Shown: " + kept.shown + " of " + kept.of + " " + what + ", evenly spaced.");
  }
  if (!run.bots.length) note("", "No bot was driven in this recording.");

  // ---- the arena ----
  const arenaCanvas = byId("arena");
  const scale = Math.min(arenaCanvas.width / arena.width, arenaCanvas.height / arena.height);
  arenaCanvas.width = Math.max(1, Math.round(arena.width * scale));
  arenaCanvas.height = Math.max(1, Math.round(arena.height * scale));
  const toCanvas = (x, y) => [x * scale, (arena.height - y) * scale];

  // From blue through magenta and red to yellow: never the track's green.
  const timeColour = (fraction) => "hsl(" + ((210 + 200 * fraction) % 360).toFixed(0) + ", 100%, 50%)";

  function drawTrack(context) {
    context.fillStyle = arena.floor;
    context.fillRect(0, 0, arenaCanvas.width, arenaCanvas.height);
    context.lineWidth = Math.max(1, arena.trackWidth * scale);
    context.lineJoin = "round";
    // A stretch that goes on from the last one's end continues its line, so
    // that no seam shows between the pieces.
    let last = null;
    for (const stretch of arena.track) {
      const points = stretch.points;
      const joined = last && last.colour === stretch.colour &&
        last.points[last.points.length - 2] === points[0] && last.points[last.points.length - 1] === points[1];
      if (!joined) {
        if (last) context.stroke();
        context.strokeStyle = stretch.colour;
        context.beginPath();
      }
      for (let i = 0; i + 1 < points.length; i += 2) {
        const [x, y] = toCanvas(points[i], points[i + 1]);
        if (i === 0 && !joined) context.moveTo(x, y); else context.lineTo(x, y);
      }
      last = stretch;
    }
    if (last) context.stroke();
  }

  const pathColours = 64;
  function drawPaths(context) {
    context.lineWidth = 2;
    context.lineJoin = "round";
    for (const bot of run.bots) {
      for (let c = 0; c < pathColours; ++c) {
        const from = Math.floor(c * count / pathColours);
        const to = Math.min(count - 1, Math.floor((c + 1) * count / pathColours));
        if (to <= from) continue;
        context.strokeStyle = timeColour((c + 0.5) / pathColours);
        context.beginPath();
        for (let i = from; i <= to; ++i) {
          const [x, y] = toCanvas(bot.x[i], bot.y[i]);
          if (i === from) context.moveTo(x, y); else context.lineTo(x, y);
        }
        context.stroke();
      }
    }
  }

  const background = document.createElement("canvas");
  background.width = arenaCanvas.width;
  background.height = arenaCanvas.height;
  drawTrack(background.getContext("2d"));
  drawPaths(background.getContext("2d"));

  function drawMoment(row) {
    const context = arenaCanvas.getContext("2d");
    context.drawImage(background, 0, 0);
    const drawn = [];
    if (row < 0) return drawn;
    const [ballX, ballY] = toCanvas(rows.ballX[row], rows.ballY[row]);
    context.fillStyle = "#ff8c00";
    context.beginPath();
    context.arc(ballX, ballY, Math.max(3, arena.ballRadius * scale), 0, 2 * Math.PI);
    context.fill();
    const radius = Math.max(6, arena.botRadius * scale);
    for (const other of run.others) {
      const move = lastAtOrBefore(other.moves, row, (m) => m[0]);
      if (move >= 0) drawBot(context, other.bot, ...other.moves[move].slice(1), radius, "#b0b0b0");
    }
    for (const bot of run.bots) {
      const [x, y] = drawBot(context, bot.bot, bot.x[row], bot.y[row], bot.heading[row], radius, "#ffffff");
      drawn.push({bot: bot.bot, x: bot.x[row], y: bot.y[row], px: x, py: y});
    }
    return drawn;
  }

  // A bot: a disc with a wedge at its nose, leaving the centre its colour.
  function drawBot(context, number, arenaX, arenaY, milliradians, radius, colour) {
    const [x, y] = toCanvas(arenaX, arenaY);
    const heading = milliradians / 1000;
    context.fillStyle = colour;
    context.strokeStyle = "#000000";
    context.lineWidth = 2;
    context.beginPath();
    context.arc(x, y, radius, 0, 2 * Math.PI);
    context.fill();
    context.stroke();
    const dx = Math.cos(heading), dy = -Math.sin(heading);
    context.fillStyle = "#000000";
    context.beginPath();
    context.moveTo(x + dx * radius, y + dy * radius);
    context.lineTo(x + dx * radius * 0.45 - dy * radius * 0.35, y + dy * radius * 0.45 + dx * radius * 0.35);
    context.lineTo(x + dx * radius * 0.45 + dy * radius * 0.35, y + dy * radius * 0.45 - dx * radius * 0.35);
    context.fill();
    context.fillStyle = "#ffffff";  // on the floor beside the bot
    context.font = "bold 13px sans-serif";
    context.fillText(String(number), x + radius + 3, y - radius);
    return [x, y];
  }

  // The index of the last item whose key is at most value, in items sorted by key; -1 when none is.
  function lastAtOrBefore(items, value, key) {
    let low = 0, high = items.length - 1, found = -1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (key(items[middle]) <= value) { found = middle; low = middle + 1; } else high = middle - 1;
    }
    return found;
  }

  // ---- the video ----
  const frames = run.video ? run.video.frames : [];
  // The last frame complete by this row's cycle.
  const frameAt = (row) => lastAtOrBefore(frames, rows.cycle[row], (frame) => frame.cycle);
  function showFrame(row) {
    const image = byId("frame");
    const index = row < 0 ? -1 : frameAt(row);
    if (index < 0) {
      image.removeAttribute("src");
      byId("frameNote").textContent = run.video ? "no video frame yet at this cycle" : "no video in this recording";
      return index;
    }
    image.src = frames[index].png;
    byId("frameNote").textContent = "video frame of cycle " + frames[index].cycle + " (" + frames.length + " of " +
      run.video.decoded + " decoded frames kept, one in " + run.video.stride + ")";
    return index;
  }

  // ---- the timeline ----
  const timeline = byId("timeline");
  const left = 110, right = 10, plotWidth = timeline.width - left - right;
  const sensorHeight = 8, driveHeight = 60, laneGap = 14, eventHeight = 22, rttHeight = 60;
  const botBlock = wire.sensorCount * sensorHeight + 6 + driveHeight + laneGap;
  timeline.height = 10 + run.bots.length * botBlock + eventHeight + laneGap + rttHeight + 20;
  const xOf = (row) => left + (count > 1 ? row / (count - 1) : 0) * plotWidth;
  const rowOfColumn = (column) => Math.min(count - 1, Math.floor(column * count / plotWidth));
  const hex = (value) => "#" + value.toString(16).padStart(6, "0");

  function wheels(byte) {
    if (byte < 0 || (run.referee && byte === wire.refereeIdle)) return null;  // not recorded, or a referee's idle byte
    const sign = byte & wire.reverseBit ? -1 : 1;
    return {a: sign * ((byte >> wire.speedAShift) & wire.speedMask), b: sign * (byte & wire.speedMask),
            kick: (byte & wire.kickBit) !== 0};
  }

  function label(context, text, y) {
    context.fillStyle = "#333";
    context.font = "12px sans-serif";
    context.fillText(text, 4, y);
  }

  function drawLine(context, top, height, low, high, value, colour) {
    context.strokeStyle = colour;
    context.lineWidth = 1.5;
    context.beginPath();
    let open = false;
    for (let column = 0; column < plotWidth; ++column) {
      const v = value(rowOfColumn(column));
      if (v === null) { open = false; continue; }
      const y = top + height - (v - low) / (high - low) * height;
      if (open) context.lineTo(left + column, y); else context.moveTo(left + column, y);
      open = true;
    }
    context.stroke();
  }

  function drawTimeline(context) {
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, timeline.width, timeline.height);
    if (!count) return;
    let top = 10;
    for (const bot of run.bots) {
      for (let s = 0; s < wire.sensorCount; ++s) {
        for (let column = 0; column < plotWidth; ++column) {
          context.fillStyle = hex(bot.sensors[s][rowOfColumn(column)]);
          context.fillRect(left + column, top + s * sensorHeight, 1, sensorHeight);
        }
      }
      label(context, "bot " + bot.bot + " sensors", top + 2 * sensorHeight);
      top += wire.sensorCount * sensorHeight + 6;
      context.fillStyle = "#f0f0f0";
      context.fillRect(left, top, plotWidth, driveHeight);
      context.strokeStyle = "#bbb";
      context.beginPath();
      context.moveTo(left, top + driveHeight / 2);
      context.lineTo(left + plotWidth, top + driveHeight / 2);
      context.stroke();
      drawLine(context, top, driveHeight, -7.5, 7.5, (row) => { const w = wheels(bot.drive[row]); return w && w.a; }, "#1f5fd6");
      drawLine(context, top, driveHeight, -7.5, 7.5, (row) => { const w = wheels(bot.drive[row]); return w && w.b; }, "#e07000");
      context.fillStyle = "#000";
      for (let row = 0; row < count; ++row) {
        const w = wheels(bot.drive[row]);
        if (w && w.kick) context.fillRect(xOf(row) - 1, top, 2, 8);
      }
      label(context, "bot " + bot.bot + " drive", top + driveHeight / 2 + 4);
      top += driveHeight + laneGap;
    }
    label(context, "requests", top + eventHeight / 2 + 4);
    for (const event of run.events) {
      const x = xOf(event.row);
      context.fillStyle = event.granted ? "#0a0" : event.answer === "none" ? "#888" : "#c00";
      context.beginPath();
      context.moveTo(x, top + 2);
      context.lineTo(x - 5, top + eventHeight - 2);
      context.lineTo(x + 5, top + eventHeight - 2);
      context.fill();
    }
    top += eventHeight + laneGap;
    let most = 0;
    for (const value of rows.rtt) most = Math.max(most, value);
    context.fillStyle = "#f0f0f0";
    context.fillRect(left, top, plotWidth, rttHeight);
    if (most > 0) drawLine(context, top, rttHeight, 0, most, (row) => (rows.rtt[row] < 0 ? null : rows.rtt[row]), "#6a2ca8");
    label(context, "round trip", top + rttHeight / 2);
    label(context, "(max " + (most / 1000).toFixed(2) + " ms)", top + rttHeight / 2 + 14);
    top += rttHeight + 14;
    context.fillStyle = "#333";
    context.fillText(seconds(rows.t[0]), left, top);
    const end = seconds(rows.t[count - 1]);
    context.fillText(end, left + plotWidth - context.measureText(end).width, top);
  }

  const timelineBackground = document.createElement("canvas");
  timelineBackground.width = timeline.width;
  timelineBackground.height = timeline.height;
  drawTimeline(timelineBackground.getContext("2d"));
  byId("legend").textContent = "Sensors: the three colours each bot's sensors saw. Drive: wheel A (blue) and wheel B " +
    "(orange), -7 to 7, negative in reverse; black ticks are kicks. Requests: green granted, red refused, " +
    "grey unanswered. The path on the arena runs from blue through red to yellow over the run.";

  function drawCursor(row) {
    const context = timeline.getContext("2d");
    context.drawImage(timelineBackground, 0, 0);
    if (row < 0) return;
    context.strokeStyle = "#000";
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(xOf(row) + 0.5, 0);
    context.lineTo(xOf(row) + 0.5, timeline.height);
    context.stroke();
  }

  // ---- requests as a table ----
  const shownEvents = 1000;
  const body = byId("events").tBodies[0];
  for (const event of run.events.slice(0, shownEvents)) {
    const line = body.insertRow();
    for (const text of [event.cycle, seconds(event.t), event.request, event.answer])
      line.insertCell().textContent = String(text);
    line.cells[3].className = event.granted ? "granted" : event.answer === "none" ? "" : "refused";
    line.addEventListener("click", () => show(event.row));
  }
  if (run.events.length > shownEvents) note("", "The table lists the first " + shownEvents + " of " + run.events.length + " requests and answers.");

  // ---- the slider ----
  const slider = byId("slider");
  slider.max = String(Math.max(0, count - 1));
  const shown = {row: -1, bots: [], frame: -1};

  function show(row) {
    row = count ? Math.max(0, Math.min(count - 1, row)) : -1;
    slider.value = String(Math.max(0, row));
    shown.row = row;
    shown.bots = drawMoment(row);
    shown.frame = showFrame(row);
    drawCursor(row);
    if (row < 0) { byId("at").textContent = "no cycles recorded"; return; }
    const parts = ["cycle " + rows.cycle[row], seconds(rows.t[row])];
    for (const bot of shown.bots) parts.push("bot " + bot.bot + " at (" + bot.x + ", " + bot.y + ")");
    if (rows.rtt[row] >= 0) parts.push("round trip " + (rows.rtt[row] / 1000).toFixed(2) + " ms");
    byId("at").textContent = parts.join(", ");
  }

  slider.addEventListener("input", () => show(Number(slider.value)));
  function seek(event) {
    const bounds = timeline.getBoundingClientRect();
    const x = (event.clientX - bounds.left) * timeline.width / bounds.width;
    if (count > 1 && x >= left) show(Math.round((x - left) / plotWidth * (count - 1)));
  }
  timeline.addEventListener("mousedown", seek);
  timeline.addEventListener("mousemove", (event) => { if (event.buttons & 1) seek(event); });

  show(0);
  // For tests and the curious: the arena's transform and what is drawn now.
  window.report = {toCanvas, show, shown, rows: count};
})();
