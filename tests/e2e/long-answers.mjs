// The long answers the page tests stream: 100 KB of words and single runs
// without a space of 20 KB and 100 KB (a base64 blob), whose layout costs
// more than linearly with their length when a page rebuilds them.
export const ANSWERS = [
  ['100 KB of words', 'lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(1800).slice(0, 99_999).trim().padEnd(100_000, '.')],
  ['a 20 KB run', 'QUJDRGVmZ2hpams0NTY3'.repeat(1000)],
  ['a 100 KB run', 'QUJDRGVmZ2hpams0NTY3'.repeat(5000)],
];
