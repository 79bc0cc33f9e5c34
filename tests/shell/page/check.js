// Exercises the bridge from the page's side and reports each finding through
// the host's "Report" operation; the host prints them and the test reads them.
(async () => {
  const report = (what, value) => window.quorvel.call('Report', [what, JSON.stringify(value)]);
  try {
    // An event the host sent before this page existed is kept for us.
    const early = await new Promise((resolve) => window.quorvel.on('early', resolve));
    await report('early', early);

    const echoed = await window.quorvel.call('Echo', [{ 名字: '张三', score: 95 }, [1, 2]]);
    await report('echo', echoed);

    let failure = null;
    try { await window.quorvel.call('Fail', []); } catch (e) { failure = e.message; }
    await report('fail', failure);

    let unknown = null;
    try { await window.quorvel.call('NoSuchOperation', []); } catch (e) { unknown = e.message; }
    await report('unknown', unknown);

    // Several slow calls at once all come back.
    const slow = await Promise.all([1, 2, 3].map((n) => window.quorvel.call('Slow', [n])));
    await report('slow', slow);

    // An event sent from one of the program's own threads.
    const fromThread = new Promise((resolve) => window.quorvel.on('tick', resolve));
    await window.quorvel.call('EmitFromThread', ['tick', { n: 7 }]);
    await report('tick', await fromThread);

    // In the window, leaving our own content is refused: the page stays.
    if (!window.webkit) { await report('stayed', 'browser'); document.getElementById('status').textContent = '检查完成'; await report('done', true); return; }
    const before = location.href;
    const link = document.createElement('a');
    link.href = 'https://example.invalid/';
    document.body.appendChild(link);
    link.click();
    await new Promise((r) => setTimeout(r, 300));
    await report('stayed', location.href === before);

    document.getElementById('status').textContent = '检查完成';
    await report('done', true);
  } catch (e) {
    await report('error', String(e && e.message || e));
  }
})();
