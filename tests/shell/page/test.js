// Drives the host's bridge from inside a window and reports through the page title.
(async () => {
  const q = window.__quibbet;
  const out = { label: q.label, inlineRan: window.__inlineRan === true };
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  out.echo = await settle(q.invoke("echo", { a: 1, s: "x\u2028y" }));
  out.failed = await settle(q.invoke("fail_cmd", {}));
  out.framework = await settle(q.invoke("app_version", {}));
  out.denied = await settle(q.invoke("set_badge_count", { value: 1 }));
  out.opener = await settle(q.invoke("open_url", { url: "file:///etc/passwd" }));
  const mode = await settle(q.invoke("mode", {}));
  if (q.label === "main" && mode.ok === "race") {
    // Events in the order the page receives them, until the three have come.
    out.order = [];
    let all;
    const came = new Promise((r) => (all = r));
    for (const name of ["status", "mark"])
      await q.listen(name, (ev) => {
        out.order.push([name, ev.payload.n]);
        if (out.order.length === 3) all();
      });
    await q.invoke("emit_race", {});
    await came;
  } else if (q.label === "main") {
    const got = new Promise((r) => q.listen("ping", (ev) => r(ev)));
    out.ticks = [];
    await q.listen("tick", (ev) => out.ticks.push(ev.payload && ev.payload.n));
    const unlisten = await q.listen("never", () => { out.neverFired = true; });
    unlisten();
    await q.invoke("emit_ping", {});
    out.event = await got;
    out.held = [];
    let shown;
    const last = new Promise((r) => (shown = r));
    for (const name of ["status", "activity", "mark"])
      await q.listen(name, (ev) => {
        out.held.push([name, ev.payload.n]);
        if (ev.payload.n === 5) shown();
      });
    await q.invoke("emit_held", {});
    await last;
  }
  document.title = "done:" + JSON.stringify(out);
})();
