/*
 * Holds the browser page as one constant text and hands it out unchanged. In its script, each
 * "node" event is parsed, given the node's remembered colours if it brought none, and stored by
 * index in `pending`; the next animation frame draws what is stored there, so a newer event
 * replaces an older one not yet drawn. Keys go the other way: a keydown or a button gives bytes to
 * `send`, which gathers them for the selected node, and `pump` posts them. `busy` keeps one post
 * under way at a time, and its end calls `pump` again for whatever gathered meanwhile.
 */
#include "model/web_page.hpp"

namespace vantrell::model::web {

namespace {

// The script takes the key from the page's own address and hands it on with
// every request. Keys are sent as a terminal sends them (xterm sequences and
// UTF-8), which the bridge reads with the console's own key decoder. No
// combination with Alt is sent: Alt-D would be the sysop's shell.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Vantrell nodes</title>
<style>
body{background:#202020;color:#ddd;font-family:sans-serif;margin:8px}
#nodes{display:flex;flex-wrap:wrap;gap:10px}
.node{border:2px solid #444;padding:4px;cursor:pointer}
.node.selected{border-color:#ff5}
.head{font-size:13px;margin-bottom:3px;white-space:pre}
.head .name{font-weight:bold}
.screen{font-family:"DejaVu Sans Mono",monospace;font-size:12px;line-height:1.1;white-space:pre;background:#000;margin:0}
.idle .screen{display:none}
.idle .head .state::after{content:"idle"}
#bar{margin:6px 0}
.f0{color:#000}.f1{color:#00a}.f2{color:#0a0}.f3{color:#0aa}.f4{color:#a00}.f5{color:#a0a}.f6{color:#a50}.f7{color:#aaa}
.f8{color:#555}.f9{color:#55f}.f10{color:#5f5}.f11{color:#5ff}.f12{color:#f55}.f13{color:#f5f}.f14{color:#ff5}.f15{color:#fff}
.b0{background:#000}.b1{background:#00a}.b2{background:#0a0}.b3{background:#0aa}.b4{background:#a00}.b5{background:#a0a}.b6{background:#a50}.b7{background:#aaa}
.b8{background:#555}.b9{background:#55f}.b10{background:#5f5}.b11{background:#5ff}.b12{background:#f55}.b13{background:#f5f}.b14{background:#ff5}.b15{background:#fff}
</style></head><body>
<div id="bar">Click a node, then type: F10 back to the board, Up/Down five minutes more/less, F7 chat (F8 or Esc ends it).
<button id="f10">F10</button> <button id="up">+5 min</button> <button id="down">-5 min</button> <button id="f7">F7 chat</button> <button id="f8">F8 end chat</button>
<span id="link"></span></div>
<div id="nodes"></div>
<script>
"use strict";
const key = new URLSearchParams(location.search).get("key") || "";
const nodes = document.getElementById("nodes");
let selected = -1;
function box(index) {
  let el = document.getElementById("node" + index);
  if (el) return el;
  el = document.createElement("div");
  el.id = "node" + index;
  el.className = "node idle";
  el.innerHTML = '<div class="head"><span class="name"></span> <span class="caller"></span> <span class="minutes"></span><span class="state"></span></div><pre class="screen"></pre>';
  el.addEventListener("click", () => select(index));
  nodes.appendChild(el);
  return el;
}
function select(index) {
  selected = index;
  for (const el of nodes.children) el.classList.toggle("selected", el.id === "node" + index);
}
function draw(index, n) {
  const el = box(index);
  el.querySelector(".name").textContent = n.name;
  el.classList.toggle("idle", n.idle);
  el.querySelector(".caller").textContent = n.idle ? "" : n.caller;
  el.querySelector(".minutes").textContent = n.idle ? "" : (n.minutes + " min");
  if (n.idle) return;
  const text = Array.from(n.text);
  const rows = [];
  for (let r = 0; r < 25; r++) {
    const row = document.createElement("div");
    row.className = "row";
    let c = 0;
    while (c < 80) {
      const a = n.attrs.substr((r * 80 + c) * 2, 2);
      let end = c + 1;
      while (end < 80 && n.attrs.substr((r * 80 + end) * 2, 2) === a) end++;
      const span = document.createElement("span");
      const v = parseInt(a, 16);
      span.className = "f" + (v & 15) + " b" + (v >> 4);
      span.dataset.a = a;
      span.textContent = text.slice(r * 80 + c, r * 80 + end).join("");
      row.appendChild(span);
      c = end;
    }
    rows.push(row);
  }
  el.querySelector(".screen").replaceChildren(...rows);
}
// One request at a time, the keys typed meanwhile gathered into the next,
// so that they reach the door in the order they were typed.
let waiting = null, busy = false;
function send(bytes) {
  if (selected < 0) return;
  if (waiting && waiting.node === selected) waiting.bytes += bytes;
  else if (!waiting) waiting = {node: selected, bytes: bytes};
  else return;
  pump();
}
function pump() {
  if (busy || !waiting) return;
  const next = waiting;
  waiting = null;
  busy = true;
  fetch("/keys?key=" + encodeURIComponent(key) + "&node=" + next.node, {method: "POST", body: next.bytes})
    .catch(() => {}).finally(() => { busy = false; pump(); });
}
const named = {F1:"\x1bOP",F2:"\x1bOQ",F3:"\x1bOR",F4:"\x1bOS",F5:"\x1b[15~",F6:"\x1b[17~",F7:"\x1b[18~",
  F8:"\x1b[19~",F9:"\x1b[20~",F10:"\x1b[21~",ArrowUp:"\x1b[A",ArrowDown:"\x1b[B",ArrowRight:"\x1b[C",
  ArrowLeft:"\x1b[D",Home:"\x1b[H",End:"\x1b[F",PageUp:"\x1b[5~",PageDown:"\x1b[6~",Insert:"\x1b[2~",
  Delete:"\x1b[3~",Enter:"\r",Backspace:"\b",Tab:"\t",Escape:"\x1b"};
document.addEventListener("keydown", (e) => {
  if (e.altKey || e.metaKey || selected < 0) return;
  let bytes = named[e.key];
  if (!bytes && e.key.length >= 1 && Array.from(e.key).length === 1) {
    bytes = e.ctrlKey ? (/^[a-z]$/i.test(e.key) ? String.fromCharCode(e.key.toUpperCase().charCodeAt(0) - 64) : null) : e.key;
  }
  if (!bytes) return;
  e.preventDefault();
  send(bytes);
});
for (const [id, bytes] of [["f10", named.F10], ["up", named.ArrowUp], ["down", named.ArrowDown], ["f7", named.F7], ["f8", named.F8]]) {
  document.getElementById(id).addEventListener("click", (e) => { e.stopPropagation(); send(bytes); });
}
const events = new EventSource("/events?key=" + encodeURIComponent(key));
// A node's colours come only when they changed; its screens are drawn at
// most once a frame of the display, the newest of each node.
const attrsOf = {}, pending = new Map();
let drawing = false;
events.addEventListener("node", (e) => {
  const n = JSON.parse(e.data);
  if (n.idle) delete attrsOf[n.index];
  else if (n.attrs !== undefined) attrsOf[n.index] = n.attrs;
  else n.attrs = attrsOf[n.index] || "07".repeat(2000);
  pending.set(n.index, n);
  if (drawing) return;
  drawing = true;
  requestAnimationFrame(() => {
    drawing = false;
    for (const [index, node] of pending) draw(index, node);
    pending.clear();
  });
});
events.onerror = () => { document.getElementById("link").textContent = "(reconnecting)"; };
events.onopen = () => { document.getElementById("link").textContent = ""; };
</script></body></html>
)PAGE";

}  // namespace

// The view points into constant storage, so it stays valid for the whole run and nothing is
// copied. The text must never contain the raw string's closing delimiter, or it would end there.
// `draw` relies on 80 by 25 cells with two hex digits of colour each: row 1, column 0 starts at
// digit 160, and "1e" is 30, giving classes f14 (30 & 15) and b1 (30 >> 4). Neighbouring cells of
// equal colour share one span. With Ctrl held, a letter becomes its control byte: C is 67, less 64
// is 3.
std::string_view pageHtml() { return kPage; }

}  // namespace vantrell::model::web
