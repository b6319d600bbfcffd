// A stored or received value read as text: a string as it is, anything else as empty.
export const asText = (value: unknown): string => (typeof value === 'string' ? value : '');
