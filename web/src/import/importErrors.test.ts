import { expect, test } from 'vitest';
import { importFailureText } from './importErrors';

test.each([
  [{ Other: 'FASTQ error: Missing FASTQ header' }, ['/r/a.fastq'], 'FASTQ error: Missing FASTQ header (a.fastq)'],
  [{ IoError: 'Cannot open a.fastq.' }, ['/r/a.fastq'], 'Cannot open a.fastq.'],
  [{ IoError: 'Cannot open a.fastq.gz' }, ['/r/a.fastq'], 'Cannot open a.fastq.gz (a.fastq)'],
  [{ DataError: 'file is not a database' }, ['C:\\casts\\cast.rsk'], 'file is not a database (cast.rsk)'],
  [{ Other: 'FASTQ error: Missing FASTQ sequence' }, ['/r/a.fastq', '/r/b.fq.gz'], 'FASTQ error: Missing FASTQ sequence (in one of a.fastq, b.fq.gz)'],
  [{ IoError: 'Cannot open b.fq.gz' }, ['/r/a.fastq', '/r/b.fq.gz'], 'Cannot open b.fq.gz'],
  [{ SerializationError: 'key must be a string' }, ['/r/a.fastq'], 'key must be a string'],
  ['WindowNotFound', ['/r/a.fastq'], 'The application window was not found.'],
  ['{not json', [], '{not json'],
  [new Error('The host bridge is not available'), ['/r/a.fastq'], 'The host bridge is not available'],
  [{ Other: 1, Else: 2 }, [], '{"Other":1,"Else":2}'],
])('%j for %j reads %j', (reason, paths, text) => {
  expect(importFailureText(reason, paths)).toBe(text);
});
