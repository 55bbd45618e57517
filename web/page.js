// The page around the game: what the browser gives it (sound after a touch, the back button,
// going to the background, sharing, notifications) and the offline cache.
"use strict";
var Module = {
  canvas: document.getElementById("canvas"),
  print: function (t) { console.log(t); },
  printErr: function (t) { console.warn(t); },
};
(function () {
  const page = { started: false, firstFrameAt: 0 };
  window.tambolaPage = page;
  // A long press is a finger held on the game, not the browser's menu (set here, not inline: the
  // page's policy allows no inline script).
  Module.canvas.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  const toast = document.getElementById("toast");
  let toastTimer = 0;
  function say(text) {
    toast.textContent = text;
    toast.style.display = "block";
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toast.style.display = "none"; }, 2000);
  }

  Module.tambolaStarted = function () {
    page.started = true;
    page.startedAt = performance.now();
    // The splash was drawn before main() returned: it is on screen by the next frame.
    requestAnimationFrame(function () {
      page.firstFrameAt = performance.now();
      fetchLater();
    });
    document.getElementById("loading").style.display = "none";
    // The back button and a phone's back gesture go to the game as its back key; the page keeps
    // one entry of history of its own to catch them.
    history.pushState({ tambola: true }, "");
  };
  window.addEventListener("popstate", function () {
    if (!page.started) return;
    history.pushState({ tambola: true }, "");
    Module._tambola_web_back();
  });
  Module.tambolaQuit = function () {
    // A page cannot close itself: the game's exit goes back to where the player came from.
    page.quit = true;
    history.go(-2);
  };

  // Browsers refuse sound before the first touch: the audio starts (resumes) on it.
  function unlock() {
    const ctx = Module.SDL2 && Module.SDL2.audioContext;
    if (ctx && ctx.state === "suspended") ctx.resume();
    page.touched = true;
  }
  ["pointerdown", "touchend", "keydown"].forEach(function (t) {
    window.addEventListener(t, unlock, { capture: true, passive: true });
  });

  // Going to the background writes the data folder out; SDL tells the game itself.
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden" && Module.tambolaPersist) Module.tambolaPersist();
  });
  window.addEventListener("pagehide", function () { if (Module.tambolaPersist) Module.tambolaPersist(); });

  Module.tambolaShare = function (text) {
    if (navigator.share) {
      navigator.share({ text: text }).catch(function () {});
      return true;
    }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(function () { say("Copied"); },
                                               function () { say("Could not copy it"); });
      return true;
    }
    return false;
  };
  Module.tambolaFullScreen = function () {
    // Only from a touch: asked for on the next one.
    const el = document.documentElement;
    if (!el.requestFullscreen || document.fullscreenElement) return;
    const go = function () {
      el.requestFullscreen({ navigationUI: "hide" }).then(function () {
        if (screen.orientation && screen.orientation.lock) screen.orientation.lock("landscape").catch(function () {});
      }, function () {});
    };
    window.addEventListener("pointerup", go, { once: true });
  };
  Module.tambolaKeepAwake = function () {
    if (navigator.wakeLock) navigator.wakeLock.request("screen").catch(function () {});
  };
  // Reminders: the browser's notifications once the player allows them; else they stay kept.
  Module.tambolaNotify = function (title, body) {
    if (!("Notification" in window)) return false;
    if (Notification.permission === "granted") {
      new Notification(title, { body: body, icon: "icon-192.png" });
      return true;
    }
    if (Notification.permission === "default" && page.touched) Notification.requestPermission();
    return false;
  };

  // After the first frame, the assets it did not need (the sounds, the rooms' art): the game
  // skips a sound not there yet and draws a picture from its SVG meanwhile, and is told when
  // they are there. The offline cache is filled after them, so nothing competes with the page's
  // own downloads.
  let laterAsked = false, workerAsked = false;
  function fetchLater() {
    if (laterAsked) return;
    laterAsked = true;
    const s = document.createElement("script");
    s.src = "tambola-later.js";
    s.onerror = registerWorker;
    document.body.appendChild(s);
    setTimeout(registerWorker, 20000);  // the package lost: the cache still gets what it can
  }
  // The package's loader says nothing but its run dependencies: none left means its files are in.
  Module.monitorRunDependencies = function (left) {
    if (!laterAsked || left !== 0 || page.laterAt) return;
    page.laterAt = performance.now();
    Module._tambola_web_assets_arrived();
    registerWorker();
  };
  function registerWorker() {
    if (workerAsked) return;
    workerAsked = true;
    if ("serviceWorker" in navigator && location.protocol !== "file:" && !/[?&]nosw\b/.test(location.search))
      navigator.serviceWorker.register("sw.js").catch(function () {});
  }
})();
