// A stand-in for the desktop shell's bridge, used only to take screenshots of the built page.
// The query picks the scene: ?scene=main (default), idle, mistakes, settings or about.
// "idle" is the symbol mode before a run, with the phone server failing to start; "mistakes" the score
// mode before a run with fields a run cannot use.
(function () {
  const scene = new URLSearchParams(location.search).get('scene') || 'main';
  const listeners = {};
  const queued = {};

  function emit(name, payload) {
    if (listeners[name] && listeners[name].length) listeners[name].forEach((l) => l(payload));
    else (queued[name] = queued[name] || []).push(payload);
  }

  const mistakes = scene === 'mistakes';
  const idle = scene === 'idle' || mistakes;
  const config = {
    inputMode: scene === 'idle' ? 'symbol' : 'score',
    audioInput: mistakes ? 'mic' : 'phone',
    scoreMode: mistakes ? { nameCol: 'A', startRow: 0, targetCol: '成绩' } : { nameCol: 'a', startRow: 2, targetCol: 'c' },
    symbolMode: { nameCol: 'A', startRow: 2, targetCol: 'D', symbol: '✔️' },
    sensitivity: 50,
  };
  const answers = {
    GetAppVersion: '1.4.2',
    LoadConfig: config,
    SaveConfig: null,
    StartCapturing: null,
    StopCapturing: null,
    IsCapturing: !idle,
    IsPhoneMicEnabled: true,
    GetPhoneMicInfo: idle ? {
      enabled: true, running: false, connected: false, url: '', device: '', lanIPs: null,
      message: '未找到本机局域网 IP，请确认电脑已连接 Wi-Fi 或网线',
    } : {
      enabled: true, running: true, connected: true,
      url: 'https://192.168.1.23:8463/?token=7f3c2a9d41b84e0c', device: '192.168.1.57',
      lanIPs: ['192.168.1.23'], message: '',
    },
    WriteExcelCellAt: null,
    UndoLastWrite: { time: '2025-03-01 09:12:40', name: '李四', row: 5, cell: 'C5', previous: '81', value: '' },
    GetEntryProgress: {
      entered: 32, total: 45,
      missing: [{ name: '王五', row: 7, label: '第 7 行' }, { name: '赵六', row: 9, label: '第 9 行' }],
      target: '成绩.xlsx › 初一(3)班',
    },
    CheckUpdate: {
      current_version: '1.4.2', latest_version: '1.5.0', has_update: true, needs_repair: false,
      repair_files: null, force: false, notes: '修复写入超时的问题\n同音姓名识别更准确',
      released_at: '2025-03-01', total_size: 1572864, files: [{}, {}, {}], message: '发现新版本 1.5.0',
    },
    StartUpdate: null,
    ApplyUpdateAndRestart: null,
    OpenJournalFolder: null,
  };

  window.quorvel = {
    call(name) {
      return name in answers ? Promise.resolve(answers[name]) : Promise.reject(new Error('未知操作 ' + name));
    },
    on(name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
      (queued[name] || []).splice(0).forEach((p) => listener(p));
      return () => { listeners[name] = listeners[name].filter((l) => l !== listener); };
    },
  };

  if (idle) return;
  const candidates = (n) => Array.from({ length: n }, (_, i) => ({ name: '张伟', row: 3 + i * 7, label: '第 ' + (3 + i * 7) + ' 行' }));
  emit('log-event', { message: '已连接 Excel，读取到 42 个姓名', level: 'success' });
  emit('log-event', { message: '开始录音（手机麦克风）', level: 'system' });
  emit('asr_result_received', { records: [
    { name: '李四', score: 81, row: 5, label: '第 5 行' },
    { name: '王五', score: 0, row: 0, label: '' },
    { name: '张伟', score: 95, row: 0, label: '', candidates: candidates(12) },
    { name: '刘洋', score: 88, row: 0, label: '', candidates: candidates(2) },
  ] });
  emit('log-event', { message: '李四 → C5 = 81（原为 78）', level: 'success' });
  emit('cell_written', { time: '2025-03-01 09:12:40', name: '李四', row: 5, cell: 'C5', previous: '78', value: '81' });
  emit('log-event', { message: '语音未能识别出姓名: 嗯那个', level: 'error' });

  function clickWhenReady(selector) {
    const el = document.querySelector(selector);
    if (el) el.click();
    else setTimeout(() => clickWhenReady(selector), 20);
  }
  if (scene === 'settings') clickWhenReady('[title="设置"]');
  if (scene === 'about') {
    clickWhenReady('[title="关于"]');
    const check = () => {
      const link = document.querySelector('.check-link');
      if (link) link.click();
      else setTimeout(check, 20);
    };
    check();
  }
})();
