/**
 * Request and batch identifiers made by the client: random bytes from the
 * web view's cryptographic generator as lower-case hexadecimal.
 */

export type RandomSource = (bytes: Uint8Array) => Uint8Array;

const cryptoSource: RandomSource = (bytes) => crypto.getRandomValues(bytes);

export function randomHex(byteCount: number, random: RandomSource = cryptoSource): string {
  return Array.from(random(new Uint8Array(byteCount)), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** An instant-sale request or batch id: 16 bytes, 32 hexadecimal characters. */
export function newInstantSaleId(random?: RandomSource): string {
  return randomHex(16, random);
}
