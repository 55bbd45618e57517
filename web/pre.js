// Before main(): the data folder is the browser's storage (IndexedDB), read in before the game
// opens its stores. Written back after each write-out and when the page goes to the background.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  FS.mkdir("/data");
  try {
    FS.mount(IDBFS, {}, "/data");
  } catch (e) {
    Module.tambolaStorageRefused = true;
    return;
  }
  addRunDependency("tambola-data");
  FS.syncfs(true, function (err) {
    // A private window or a browser that refuses storage: the game plays on in memory and says so.
    if (err) Module.tambolaStorageRefused = true;
    removeRunDependency("tambola-data");
  });
});

(function () {
  let writing = false, again = false;
  Module.tambolaPersist = function () {
    if (Module.tambolaStorageRefused) return;
    if (writing) { again = true; return; }
    writing = true;
    FS.syncfs(false, function (err) {
      writing = false;
      if (err) {
        Module.tambolaStorageRefused = true;
        if (Module.tambolaOnStorageRefused) Module.tambolaOnStorageRefused(err);
      }
      if (again) { again = false; Module.tambolaPersist(); }
      if (Module.tambolaOnPersisted) Module.tambolaOnPersisted();
    });
  };
})();

// Before main(): the servers of the page's origin, as packaging/nginx maps them (rooms at
// wss://HOST/ws, the leaderboard at https://HOST/index), or others named in the address
// (?rooms=wss://...&board=https://...). The room server answering a WebSocket within 3 s means
// both are used; else (opened from files, offline, no server there, or ?solo) the page plays with
// its own room and leaderboard.
Module.preRun.push(function () {
  const q = new URLSearchParams(location.search);
  if (q.has("solo") || !/^https?:$/.test(location.protocol)) return;
  const secure = location.protocol === "https:";
  // A named server must be as secure as the page (the browser refuses mixed content anyway).
  const named = function (v, schemes) {
    try { return v && schemes.indexOf(new URL(v).protocol) >= 0 ? v : null; } catch (e) { return null; }
  };
  const rooms = named(q.get("rooms"), secure ? ["wss:"] : ["wss:", "ws:"]) ||
                (secure ? "wss://" : "ws://") + location.host + "/ws";
  const board = named(q.get("board"), secure ? ["https:"] : ["https:", "http:"]) ||
                location.origin + "/index";
  let sock = null, done = false;
  const finish = function (found) {
    if (done) return;
    done = true;
    if (found) Module.tambolaServers = { rooms: rooms, board: board };
    if (sock) { sock.onopen = sock.onerror = sock.onclose = null; try { sock.close(); } catch (e) {} }
    removeRunDependency("tambola-servers");
  };
  addRunDependency("tambola-servers");
  try { sock = new WebSocket(rooms); } catch (e) { finish(false); return; }
  sock.onopen = function () { finish(true); };
  sock.onerror = sock.onclose = function () { finish(false); };
  setTimeout(function () { finish(false); }, 3000);
});
