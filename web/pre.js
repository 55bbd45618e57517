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
