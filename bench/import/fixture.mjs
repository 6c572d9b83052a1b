// What the sequence import benchmarks share: a FASTQ file of `n` real reads, the demo reference
// database built from the real genomes, and the native command's own time for that file through
// the same dispatcher the application uses (tools/invoke).
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';

/** The records of a FASTQ text, four lines each. */
function recordsOf(text) {
  const lines = text.trimEnd().split('\n');
  const out = [];
  for (let i = 0; i + 3 < lines.length; i += 4) out.push(lines.slice(i, i + 4));
  return out;
}

/**
 * Writes `n` reads to `file`: the real Illumina reads (or the real nanopore reads, whose headers
 * carry run, channel and time), repeated under new names.
 */
export function writeReads(file, n, { nanopore, realdata }) {
  const sources = nanopore
    ? ['fastq/poly_nanosavseq.fastq', 'fastq/qcat_nbd103.fastq.gz', 'fastq/qcat_rbk004.fastq.gz']
    : ['fastq/SRR059298_first5000.fastq.gz'];
  const real = sources.flatMap((name) => {
    const bytes = readFileSync(join(realdata, name));
    return recordsOf((name.endsWith('.gz') ? gunzipSync(bytes) : bytes).toString('latin1'));
  });
  // written in pieces: a million reads are more text than one string holds
  const fd = openSync(file, 'w');
  let written = 0;
  let piece = [];
  for (let copy = 0; written < n; copy++) {
    for (const [head, seq, , qual] of real) {
      if (written >= n) break;
      const [name, ...fields] = head.split(/\s/);
      piece.push(`${name}_${copy}${nanopore && fields.length ? ' ' + fields.join(' ') : ''}\n${seq}\n+\n${qual}\n`);
      if (++written % 10_000 === 0) {
        writeSync(fd, piece.join(''));
        piece = [];
      }
    }
  }
  writeSync(fd, piece.join(''));
  closeSync(fd);
}

/** Builds the demo reference database (k 31) from the real genomes into the folder `out`. */
export function buildReference(builddb, realdata, out) {
  const genomes = join(realdata, 'genomes');
  const fasta = ['phiX174_NC_001422.fa', 'dwv.fasta.gz', 'vdv1.fasta.gz', 'vdv1dwv5.fasta.gz', 'vdv1dwv9.fasta.gz'].map((f) => join(genomes, f));
  const built = spawnSync(builddb, ['--taxonomy', join(genomes, 'taxDB'), '--seqid2taxid', join(genomes, 'seqid2taxid.tsv'), '--output', out, '--k', '31', '--nt', '10', ...fasta]);
  if (built.status !== 0) throw new Error(`builddb failed: ${built.stderr}`);
}

/**
 * The native sequence command alone on `fastq` (process start included), with the size of its
 * reply, the last line tools/invoke prints.
 */
export function timeNative(invoke, reference, fastq, work) {
  const resourceDir = mkdtempSync(join(work, 'invoke-'));
  spawnSync('cp', ['-r', reference, join(resourceDir, 'resources')]);
  const ids = Object.fromEntries(['sample_id', 'org_id', 'user_id', 'raw_data_id', 'processed_data_id'].map((k) => [k, crypto.randomUUID()]));
  const t0 = performance.now();
  const native = spawnSync(invoke, ['handle_sequence_data', '--args', JSON.stringify({ ...ids, file_paths: [fastq] }), '--resource-dir', resourceDir], {
    maxBuffer: 2 ** 32,
    timeout: 1_200_000,
  });
  const ms = performance.now() - t0;
  const out = native.stdout;
  spawnSync('rm', ['-rf', resourceDir]);
  if (!out?.length) throw new Error(`the native command gave no reply: ${native.error ?? native.stderr}`);
  const replyBytes = out.length - out.lastIndexOf('\n', out.length - 2) - 1;
  const head = out.toString('latin1', out.length - replyBytes, out.length - replyBytes + 6);
  if (head !== '{"ok":') throw new Error(`the native command's reply starts with ${head}`);
  return { ms, replyBytes };
}
