// Turns the microphone's render blocks into 100 ms chunks of 16 kHz mono
// float samples and posts each chunk to the page, which sends it on.
class MicPCM16Processor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const opts = (options && options.processorOptions) || {};
    this.inputRate = opts.inputSampleRate || sampleRate;
    this.outRate = 16000;
    this.ratio = this.inputRate / this.outRate;
    this.frameSize = 1600;
    this.out = new Float32Array(this.frameSize);
    this.pos = 0;
    // Where the next output sample lies, counted from the start of the next block.
    this.cur = 0;
  }

  // Hands a full chunk over without copying and starts a new one.
  flushIfFull() {
    if (this.pos < this.frameSize) return;
    this.port.postMessage(this.out, [this.out.buffer]);
    this.out = new Float32Array(this.frameSize);
    this.pos = 0;
  }

  process(inputs) {
    const channels = inputs[0];
    const block = channels && channels[0];
    if (!block || block.length === 0) return true;

    if (this.ratio === 1) {
      let from = 0;
      while (from < block.length) {
        const n = Math.min(block.length - from, this.frameSize - this.pos);
        this.out.set(block.subarray(from, from + n), this.pos);
        this.pos += n;
        from += n;
        this.flushIfFull();
      }
      return true;
    }

    // Linear interpolation, without a low-pass filter: speech survives it.
    const last = block.length - 1;
    let i = this.cur;
    while (i < block.length) {
      const i0 = Math.floor(i);
      const i1 = Math.min(i0 + 1, last);
      const t = i - i0;
      this.out[this.pos++] = block[i0] * (1 - t) + block[i1] * t;
      this.flushIfFull();
      i += this.ratio;
    }
    this.cur = i - block.length;
    return true;
  }
}

registerProcessor('mic-pcm16', MicPCM16Processor);
