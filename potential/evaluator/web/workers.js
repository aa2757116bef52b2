// The page's evaluator on Web Workers: as many workers as the machine has
// cores (fewer on a phone), each with its own instance of the evaluator's
// small module (carried in the page, handed to start, compiled once here and
// handed to every worker). A picture's columns are cut into units of
// neighbouring columns, handed out in order, two at a time to each worker,
// and their potentials come back by message and are written into the
// program's memory; the program's column pool (columns_ahead_web.cpp) asks
// for them column by column. A page opened from file:// has no shared
// memory, so the workers share nothing: every unit is a message each way.
//
// Without workers (an engine without them, or none would start, or the
// module would not compile) `begin` answers 0 and the program computes the
// columns on its own thread. `?workers=N` in the page's address asks for N
// workers (0: none), for measurements.
"use strict";

var potentialWorkers = (function () {
  // What each worker runs: the module's instance, the picture, and one
  // unit after another.
  function workerMain() {
    let exports = null;
    let rows = 0;
    // The module asks for nothing of a page: its memory grows by itself, and
    // it would only end the process on a fault, which here is a failure.
    function imports(module) {
      const given = {};
      for (const i of WebAssembly.Module.imports(module)) {
        if (i.kind !== "function") continue;
        given[i.module] = given[i.module] || {};
        given[i.module][i.name] = i.name === "emscripten_notify_memory_growth"
            ? function () {}
            : function () { throw new Error("the evaluator called " + i.name); };
      }
      return given;
    }
    function picture(p) {
      const room = exports.worker_room(p.xs.length + p.ys.length);
      const f = new Float32Array(exports.memory.buffer, room, p.xs.length + p.ys.length);
      f.set(p.xs);
      f.set(p.ys, p.xs.length);
      exports.worker_picture(p.xs.length, p.ys.length, p.x0, p.y0, p.l, p.coloursOnly ? 1 : 0);
      rows = p.ys.length;
    }
    // The engine compiles the module's code quickly first and its busy
    // functions again, well, once they have run a while: a few small
    // pictures now, while the page waits for its length, so that the first
    // picture asked for runs at full speed.
    function warmUp() {
      const xs = new Float32Array(8).map(function (_, i) { return i + 1; });
      const ys = new Float32Array(198).map(function (_, i) { return i + 1; });
      for (let run = 0; run < 4; ++run) {
        picture({ xs: xs, ys: ys, x0: -1000, y0: 99, l: 2000, coloursOnly: false });
        exports.worker_columns(0, 8);
      }
    }
    onmessage = function (e) {
      const m = e.data;
      try {
        if (m.module) {
          WebAssembly.instantiate(m.module, imports(m.module)).then(function (instance) {
            exports = instance.exports;
            if (exports._initialize) exports._initialize();
            warmUp();
            postMessage({ ready: true });
          }, function (error) { postMessage({ failed: String(error) }); });
        } else if (m.picture) {
          picture(m.picture);
        } else if (m.unit) {
          const at = exports.worker_columns(m.first, m.count);
          const v = new Float32Array(exports.memory.buffer, at, m.count * rows).slice();
          postMessage({ job: m.job, first: m.first, count: m.count, v: v }, [v.buffer]);
        }
      } catch (error) {
        postMessage({ failed: String(error) });
      }
    };
  }

  const kInFlight = 2;  // units handed to a worker before it has answered
  const kMaxUnit = 32, kMinUnit = 8;  // columns a unit
  const kStartMs = 5000;  // a picture waits this long for a first worker

  const workers = [];  // {worker, ready, picture: the job it has, busy: units in flight}
  let started = false; // start has been called
  let failed = true;   // no workers, or they failed
  let job = null;      // the picture being computed
  let jobs = 0;        // pictures so far
  let unitsDone = 0;   // units the workers have sent back, for the page's figures

  function wanted() {
    const asked = /[?&]workers=(\d+)/.exec(location.search);
    if (asked) return Number(asked[1]);
    const cores = navigator.hardwareConcurrency || 4;
    // A phone's cores are partly small ones, and its battery is the page's
    // too: half of them.
    const phone = (navigator.userAgentData && navigator.userAgentData.mobile) ||
                  /Android|iPhone|iPad|Mobi/.test(navigator.userAgent);
    return Math.max(1, phone ? Math.floor(cores / 2) : cores);
  }

  function fail(why) {
    if (failed) return;
    failed = true;
    console.warn("the page computes on its own thread: " + why);
    for (const w of workers) w.worker.terminate();
    workers.length = 0;
    if (job && job.waiter) job.waiter();
  }

  // module: the evaluator module's bytes.
  function start(module) {
    if (started) return;
    started = true;
    const count = wanted();
    if (count < 1 || typeof Worker !== "function" || typeof WebAssembly !== "object" || !module) return;
    failed = false;
    try {
      const code = new Blob(["(" + workerMain.toString() + ")()"], { type: "text/javascript" });
      const url = URL.createObjectURL(code);
      for (let i = 0; i < count; ++i) {
        const w = { worker: new Worker(url), ready: false, picture: 0, busy: 0 };
        w.worker.onmessage = function (e) { answered(w, e.data); };
        w.worker.onerror = function (e) { fail("a worker failed: " + (e.message || "error")); };
        workers.push(w);
      }
      WebAssembly.compile(module).then(function (compiled) {
        for (const w of workers) w.worker.postMessage({ module: compiled });
      }, function (error) { fail("the evaluator's module: " + error); });
    } catch (error) {
      fail("no workers: " + error);
    }
  }

  function answered(w, m) {
    if (m.failed) return fail("a worker: " + m.failed);
    if (m.ready) {
      w.ready = true;
    } else {
      --w.busy;
      ++unitsDone;
      if (job && m.job === job.id) job.arrived(m.first, m.count, m.v);
    }
    handOut();
  }

  // Units to every worker with room for them, in order, one to each in
  // turn: the first units of a picture, which the drawing needs first, go
  // to as many workers. Once every unit is handed out, a worker with
  // nothing left to do takes a second copy of the first unit still out
  // (whose worker may have lost its core to another process): the drawing
  // goes on with whichever copy comes first.
  function handOut() {
    if (!job || failed) return;
    for (let round = 1; round <= kInFlight; ++round) {
      for (const w of workers) {
        if (failed) return;
        if (!w.ready || w.busy >= round) continue;
        let u = -1;
        if (job.next < job.units.length) {
          u = job.next++;
        } else if (w.busy === 0) {
          u = job.units.findIndex(function (unit, i) {
            return i < job.next && !job.here[unit[0]] && !job.copied[i];
          });
          if (u < 0) continue;
          job.copied[u] = 1;
        } else {
          continue;
        }
        if (w.picture !== job.id) {
          w.worker.postMessage({ picture: job.picture });
          w.picture = job.id;
        }
        const [first, count] = job.units[u];
        w.worker.postMessage({ unit: true, job: job.id, first: first, count: count });
        ++w.busy;
      }
    }
  }

  // Neighbouring columns a unit (who share their square roots): the
  // columns left over twice the workers, so that the last units are small
  // and no worker still sums a large one when the others have none left.
  // A row's root and its reciprocal cost a worker about five times one
  // column's term, so a unit of fewer than eight columns spends more on
  // its rows than on its sums.
  function cut(columns, count) {
    const units = [];
    for (let first = 0; first < columns;) {
      const size = Math.min(columns - first,
                            Math.max(kMinUnit, Math.min(kMaxUnit, Math.ceil((columns - first) / (2 * count)))));
      units.push([first, size]);
      first += size;
    }
    return units;
  }

  // The job with this number, still without a worker that has started
  // after kStartMs: the workers are given up. Only the number is kept
  // meanwhile, never the job (whose sink holds the program's memory).
  function startTimedOut(id) {
    if (job && job.id === id && !workers.some(function (w) { return w.ready; })) fail("no worker started");
  }

  // The job is dropped: what comes back of it is not used.
  function drop() {
    if (job) clearTimeout(job.timer);
    job = null;
  }

  // A picture's columns on the workers; sink(first, count, v) takes each
  // unit's potentials as it comes back.
  function run(picture, sink) {
    if (failed) return null;
    drop();
    const columns = picture.xs.length;
    const units = cut(columns, workers.length);
    job = {
      id: ++jobs, picture: picture, units: units, next: 0, copied: new Uint8Array(units.length),
      here: new Uint8Array(columns), waiter: null, timer: 0,
      arrived: function (first, count, v) {
        if (this.here[first]) return;  // the other copy came first
        sink(first, count, v);
        this.here.fill(1, first, first + count);
        if (this.waiter) this.waiter();
      },
    };
    job.timer = setTimeout(startTimedOut, kStartMs, job.id);
    handOut();
    return job;
  }

  return {
    // Starts the workers with the evaluator module's bytes (once; until
    // then there are none): the page calls it once its first prompt shows,
    // or its first run has read its length, so that the evaluator's module
    // is compiled after the page has come up.
    start: start,
    // For the program's evaluator: the picture's columns xs (columns floats
    // at xs in the program's memory, heap() its HEAPF32) and rows ys, with
    // their potentials written to v, column by column. The job's number, or
    // 0 when there are no workers.
    begin: function (heap, xs, columns, ys, rows, x0, y0, l, coloursOnly, v) {
      const h = heap();
      const picture = {
        xs: h.slice(xs >> 2, (xs >> 2) + columns), ys: h.slice(ys >> 2, (ys >> 2) + rows),
        x0: x0, y0: y0, l: l, coloursOnly: coloursOnly,
      };
      const j = run(picture, function (first, count, p) { heap().set(p, (v >> 2) + first * rows); });
      return j ? j.id : 0;
    },
    // Column i of the job: 1 when it is in the program's memory, 0 not yet,
    // -1 never (the workers failed).
    column: function (id, i) {
      if (!job || job.id !== id) return -1;
      return job.here[i] ? 1 : failed ? -1 : 0;
    },
    // Resolves when column i of the job is there or will never be, or once
    // ms milliseconds have passed, whichever comes first; the page runs
    // meanwhile. The wait of a run that the page has ended (its job
    // abandoned) never resolves: that run stays suspended.
    arrival: function (id, i, ms) {
      return new Promise(function (resolve) {
        if (!job || job.id !== id || job.here[i] || failed) return resolve();
        const mine = job;
        const timer = setTimeout(function () {
          if (job !== mine) return;
          mine.waiter = null;
          resolve();
        }, ms);
        mine.waiter = function () {
          if (job === mine && !mine.here[i] && !failed) return;
          clearTimeout(timer);
          mine.waiter = null;
          resolve();
        };
      });
    },
    // The job is done with: what comes back of it is dropped.
    end: function (id) {
      if (job && job.id === id) drop();
    },
    // The run that had the job is ended: its job is dropped, and what it
    // waits for never comes.
    abandon: drop,
    // For measurements and tests: how many workers there are and how many
    // have started, and the units they have sent back.
    figures: function () {
      return {
        workers: workers.length, ready: workers.filter(function (w) { return w.ready; }).length,
        busy: workers.reduce(function (n, w) { return n + w.busy; }, 0), units: unitsDone, failed: failed,
      };
    },
    // For measurements: a whole picture of every potential (xs, ys as
    // Float32Arrays), resolving with its milliseconds.
    measure: function (xs, ys, x0, y0, l) {
      return new Promise(function (resolve, reject) {
        const t0 = performance.now();
        let left = xs.length;
        const j = run({ xs: xs, ys: ys, x0: x0, y0: y0, l: l, coloursOnly: false }, function (first, count) {
          left -= count;
          if (left === 0) {
            drop();
            resolve(performance.now() - t0);
          }
        });
        if (!j) reject(new Error("no workers"));
      });
    },
  };
})();
