// The texts a failed import reports to the researcher: the native side's message itself (never
// the error's JSON form), with the files it concerns where the message does not name them.

/** The variants that carry no message, in words. */
const BARE_VARIANTS: Readonly<Record<string, string>> = {
  NoFiles: 'No files were given.',
  WindowNotFound: 'The application window was not found.',
};

/** The variants whose message is about the files read. */
const FILE_VARIANTS = new Set(['IoError', 'DataError', 'Other']);

/** A file's name without its folders. */
export const fileName = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Whether `message` names the file `name` (as a word of its own, not inside another one). */
const namedIn = (message: string, name: string): boolean => new RegExp(`(?<![\\w.-])${escaped(name)}(?![\\w-]|\\.\\w)`).test(message);

/**
 * `message`, followed by the names of `paths` in parentheses unless it names one of them already.
 * With `oneOf`, the message concerns one of several files that it does not name: "(in one of
 * a.fastq, b.fastq)", not as if each of them had failed.
 */
export function withFiles(message: string, paths: readonly string[], oneOf = false): string {
  const names = paths.map(fileName);
  if (names.length === 0 || names.some((name) => namedIn(message, name))) return message;
  return `${message} (${oneOf && names.length > 1 ? 'in one of ' : ''}${names.join(', ')})`;
}

/** A rejection as the host may send it: the error value, or its JSON text. */
function errorValueOf(reason: unknown): unknown {
  if (typeof reason !== 'string' || !reason.startsWith('{')) return reason;
  try {
    return JSON.parse(reason);
  } catch {
    return reason;
  }
}

/**
 * The text of a processing command's rejection for the run that sent `paths`: a bare variant in
 * words, a variant with a message as that message (with the files for the variants about them),
 * and anything else as its own text.
 */
export function importFailureText(reason: unknown, paths: readonly string[]): string {
  const value = errorValueOf(reason);
  if (typeof value === 'string') return BARE_VARIANTS[value] ?? value;
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null) {
    const entries = Object.entries(value);
    if (entries.length === 1 && typeof entries[0][1] === 'string') {
      const [variant, message] = entries[0] as [string, string];
      // the native side stops at the first file that fails, and its message does not say which
      return FILE_VARIANTS.has(variant) ? withFiles(message, paths, true) : message;
    }
  }
  return JSON.stringify(value);
}

/** The failure of a sequencing run whose files hold no reads at all. */
export const noReadsText = (paths: readonly string[]): string => withFiles(paths.length > 1 ? 'The files hold no reads' : 'The file holds no reads', paths);
