// A stand-in for the desktop shell's bridge, used only to take screenshots of the built page.
// The query picks the scene: ?scene=main (default), idle, mistakes, settings or about.
// "idle" is the symbol mode before a run, with the phone server failing to start and no speaker;
// "mistakes" the score mode before a run with fields a run cannot use.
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
    askBeforeOverwrite: true,
    soundCues: true,
    readBack: false,
  };
  const rows = (n) => Array.from({ length: n }, (_, i) => 3 + i * 7);
  // "idle" is also a computer without a speaker: the sound switches show why they are off.
  const run = idle ? {
    version: 1, capturing: false, canUndo: false, questions: [],
    soundsOff: { cues: '找不到扬声器或耳机', readBack: '找不到扬声器或耳机' },
  } : {
    version: 1, capturing: true, mode: 'score', target: '成绩.xlsx › 初一(3)班',
    progress: {
      entered: 32, total: 45,
      missing: [{ name: '王五', row: 7, label: '第 7 行' }, { name: '赵六', row: 9, label: '第 9 行' }],
      missingText: '王五（第 7 行）、赵六（第 9 行）',
    },
    canUndo: true,
    questions: [
      {
        id: 1, kind: 'choose', name: '张伟', value: '95', text: '「张伟」→ 95 写哪一位？',
        // A student number beside the name, and what the score cell holds.
        choices: rows(12).map((r) => ({
          name: '张伟', label: '第 ' + r + ' 行',
          detail: '2024' + String(r).padStart(3, '0') + ' · C' + r + (r === 10 ? ' 已有 88' : ' 空'),
        })),
        skip: '跳过（不写入）',
      },
      {
        id: 2, kind: 'overwrite', name: '刘洋', value: '88', text: '刘洋 C17 已有 85，改为 88？',
        choices: [{ name: '改写', label: '第 17 行', detail: 'C17 已有 85' }], skip: '跳过（保留 85）',
      },
    ],
  };
  // The program's check: the "mistakes" scene has a start row and a score column a run cannot use.
  const checkSettings = (settings) => mistakes
    ? { problems: { startRow: '姓名开始行至少是 1', targetCol: '成绩列只能是列字母，例如 B（现在是「成绩」）' } }
    : { problems: {}, settings };
  const answers = {
    GetAppVersion: '1.4.2',
    LoadConfig: config,
    SaveConfig: null,
    CheckSettings: checkSettings,
    StartCapturing: null,
    StopCapturing: null,
    GetRunState: run,
    AnswerQuestion: null,
    IsPhoneMicEnabled: true,
    GetPhoneMicInfo: idle ? {
      enabled: true, running: false, connected: false, url: '', device: '', lanIPs: null,
      message: '未找到本机局域网 IP，请确认电脑已连接 Wi-Fi 或网线',
    } : {
      enabled: true, running: true, connected: true,
      url: 'https://192.168.1.23:8463/?token=7f3c2a9d41b84e0c', device: '192.168.1.57',
      lanIPs: ['192.168.1.23'], message: '',
    },
    UndoLastWrite: { time: '2025-03-01 09:12:40', name: '李四', row: 5, cell: 'C5', previous: '81', value: '' },
    CheckUpdate: {
      current_version: '1.4.2', latest_version: '1.5.0', has_update: true, needs_repair: false,
      repair_files: null, force: false, notes: '修复写入超时的问题\n同音姓名识别更准确',
      released_at: '2025-03-01', total_size: 1572864, files: [{}, {}, {}], message: '发现新版本 1.5.0',
    },
    StartUpdate: null,
    ApplyUpdateAndRestart: null,
    // A desktop without a file manager: the about screen says so and where the folder is.
    OpenJournalFolder: () => Promise.reject(new Error(
      '无法打开录入记录文件夹：xdg-open 没能打开它（退出状态 3），系统里可能没有能打开它的程序。文件夹在：/home/teacher/.local/share/quorvel/journal')),
  };

  window.quorvel = {
    call(name, args) {
      if (!(name in answers)) return Promise.reject(new Error('未知操作 ' + name));
      const answer = answers[name];
      return Promise.resolve(typeof answer === 'function' ? answer(...(args || [])) : answer);
    },
    on(name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
      (queued[name] || []).splice(0).forEach((p) => listener(p));
      return () => { listeners[name] = listeners[name].filter((l) => l !== listener); };
    },
  };

  if (idle) return;
  emit('log-event', { message: '已连接 Excel，读取到 42 个姓名', level: 'success' });
  emit('log-event', { message: '开始录音（手机麦克风）', level: 'system' });
  emit('log-event', { message: '李四 → C5 = 81（原为 78）', level: 'success' });
  emit('log-event', { message: '「王五」无法确定写入行，已跳过', level: 'error' });
  emit('log-event', { message: '有 2 条同音/同名待确认，请选择写给谁', level: 'warn' });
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
    const openJournal = () => {
      const link = [...document.querySelectorAll('a')].find((a) => a.textContent.includes('打开录入记录文件夹'));
      if (link) link.click();
      else setTimeout(openJournal, 20);
    };
    openJournal();
  }
})();
