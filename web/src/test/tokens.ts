// Access tokens for tests: the payload is `claims`, base64url-encoded with or without padding.
export function tokenWith(claims: Record<string, unknown>, padded = false): string {
  const part = (value: unknown) => {
    const text = Buffer.from(JSON.stringify(value), 'utf8').toString('base64url');
    return padded ? text.padEnd(Math.ceil(text.length / 4) * 4, '=') : text;
  };
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}.c2lnbmF0dXJl`;
}
