// Element ids of a file row: the prefix followed by the file name with every "." turned into "-"
// (letter case kept), so "taxDB.gz" has the bar "progress-taxDB-gz".
function idFromName(prefix: string, fileName: string): string {
  return prefix + fileName.replaceAll('.', '-');
}

export function rowIdFromName(fileName: string): string {
  return idFromName('file-', fileName);
}

export function progressIdFromName(fileName: string): string {
  return idFromName('progress-', fileName);
}

export function statusIdFromName(fileName: string): string {
  return idFromName('status-', fileName);
}
