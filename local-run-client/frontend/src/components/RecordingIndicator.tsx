export function RecordingIndicator() {
  return (
    <span className="recording">
      <span className="recording-dot" />
      正在录音
    </span>
  );
}
