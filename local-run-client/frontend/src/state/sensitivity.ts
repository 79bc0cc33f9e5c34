export function describeSensitivity(v: number): string {
  if (v <= 30) return `强降噪模式 (当前值: ${v}) - 适合嘈杂或有电流声的环境`;
  if (v <= 70) return `标准模式 (当前值: ${v}) - 适合普通办公或居家环境`;
  return `高灵敏度 (当前值: ${v}) - 适合安静环境，能捕捉轻微声音`;
}
