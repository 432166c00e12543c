// The speaker's samples: each block of 128 comes from the audio ring that the
// program's pump thread fills. Playing begins once the pump has filled the ring
// to its usual lead; after that a block the ring cannot fill plays silence and
// counts as an underrun, until the program's sound has stopped for good. With capture on, every sample taken is kept for the
// page to read back.
class DulkSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ready = false;
    this.capture = null;
    this.port.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'attach') {
        this.control = new Int32Array(m.memory, m.control, m.fields.length);
        this.samples = new Float32Array(m.memory, m.audio, m.audioSize);
        this.write = m.fields.indexOf('audioWrite');
        this.read = m.fields.indexOf('audioRead');
        this.underruns = m.fields.indexOf('underruns');
        this.stopped = m.fields.indexOf('audioStopped');
        this.ahead = m.ahead;
        this.playing = false;
        if (m.capture) this.capture = [];
        this.ready = true;
      } else if (m.type === 'capture') {
        const all = new Float32Array(this.capture.reduce((n, b) => n + b.length, 0));
        let at = 0;
        for (const b of this.capture) { all.set(b, at); at += b.length; }
        this.port.postMessage(all, [all.buffer]);
      }
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.ready) return true;
    const w = Atomics.load(this.control, this.write);
    const r = Atomics.load(this.control, this.read);
    const held = (w - r) | 0;
    if (!this.playing) this.playing = held >= this.ahead;
    if (!this.playing || held < out.length) {
      out.fill(0);
      if (this.playing && !Atomics.load(this.control, this.stopped)) {
        Atomics.add(this.control, this.underruns, 1);
      }
      return true;
    }
    const mask = this.samples.length - 1;
    const from = r & mask;
    out.set(this.samples.subarray(from, from + out.length));
    if (this.capture) this.capture.push(out.slice());
    Atomics.store(this.control, this.read, r + out.length);
    Atomics.notify(this.control, this.read);
    return true;
  }
}

registerProcessor('dulk-speaker', DulkSpeaker);
