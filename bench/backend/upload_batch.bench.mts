// The upload of one batch of long sequencing reads through the stand-in's table interface, as
// large as the upload cuts its batches (32 MiB), against PostgreSQL's own insert of the same rows
// in the same run; with the stand-in's peak memory and how long a small request waits meanwhile.
// Run from backend/: node --import tsx ../bench/backend/upload_batch.bench.mts
import { DEMO, DEMO_ORG_ID, call, signIn, startStandIn } from '../../backend/test/support/standIn.ts';
import { readFile } from 'node:fs/promises';

const RUNS = 3;
const READS = 400;
const BASES = 40_000;

const standIn = await startStandIn('upload-bench');
try {
  const session = await signIn(standIn, DEMO('researcher'), standIn.seedPassword);
  const batch = (run: string) =>
    Array.from({ length: READS }, (_, i) => ({
      id: `${run}-${i}`, feature_id: `read-${i}`, sequence: 'ACGT'.repeat(BASES / 4), quality: '?'.repeat(BASES), run_id: 'run',
      read: i, ch: 1, start_time: '2024-01-01T00:00:00Z', sample_id_fastq: '', barcode: '', barcode_alias: '', parent_read_id: '',
      basecall_model_version_id: '', quality_median: 30, flow_cell_id: '', protocol_group_id: '', raw_data_id: run,
      user_id: session.user.id, org_id: DEMO_ORG_ID, sample_id: 'bench',
    }));
  const columns = Object.keys(batch('x')[0]).map((c) => `"${c}"`).join(', ');
  const peakMiB = async () => Number(/^VmHWM:\s+(\d+) kB/m.exec(await readFile(`/proc/${standIn.pid}/status`, 'utf8'))![1]) / 1024;
  const median = (v: number[]) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];

  const idle: number[] = [];
  for (let r = 0; r < 3; r++) {
    const t = performance.now();
    await call(standIn, 'GET', '/health');
    idle.push(performance.now() - t);
  }
  const own: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    const text = JSON.stringify(batch(`own-${r}`));
    const t = performance.now();
    await standIn.pool.query(`INSERT INTO raw_fastq_data (${columns}) SELECT ${columns} FROM json_populate_recordset(NULL::raw_fastq_data, $1::json)`, [text]);
    own.push(performance.now() - t);
  }
  const figures: Record<string, number> = {
    batch_mib: Number((JSON.stringify(batch('size')).length / 2 ** 20).toFixed(1)),
    postgres_insert_ms: Math.round(median(own)),
    small_request_idle_ms: Number(median(idle).toFixed(1)),
  };
  // Unnamed columns: the stand-in parses the batch to learn them; named (as the backend client
  // sends every list): the bytes go to PostgreSQL as they came. Streamed first, so that its peak
  // memory is not the parsed one's.
  for (const mode of ['streamed', 'parsed'] as const) {
    const served: number[] = [];
    const waits: number[] = [];
    const peakBefore = await peakMiB();
    for (let r = 0; r < RUNS; r++) {
      const body = batch(`${mode}-${r}`);
      const path = mode === 'streamed' ? `/rest/v1/raw_fastq_data?columns=${encodeURIComponent(columns.replace(/ /g, ''))}` : '/rest/v1/raw_fastq_data';
      const t = performance.now();
      const upload = call(standIn, 'POST', path, { token: session.access_token, body, headers: { Prefer: 'resolution=merge-duplicates' } });
      // A small request sent while the batch is taken.
      const probe = (async () => {
        await new Promise((ok) => setTimeout(ok, 150));
        const p = performance.now();
        await call(standIn, 'GET', '/health');
        return performance.now() - p;
      })();
      const [answer, waited] = await Promise.all([upload, probe]);
      served.push(performance.now() - t);
      waits.push(waited);
      if (answer.status !== 201) throw new Error(`upload answered ${answer.status}: ${JSON.stringify(answer.body)}`);
    }
    figures[`${mode}_upload_ms`] = Math.round(median(served));
    figures[`${mode}_ratio`] = Number((median(served) / median(own)).toFixed(2));
    figures[`${mode}_small_request_ms`] = Number(median(waits).toFixed(1));
    figures[`${mode}_peak_rise_mib`] = Math.round((await peakMiB()) - peakBefore);
  }
  console.log(JSON.stringify(figures));
} finally {
  await standIn.stop();
}
