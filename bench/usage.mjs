// How the benchmark scripts answer their command line, as the programs beside
// them do: --help prints the usage on standard output and exits 0; a bad
// argument is said in one line on the error stream, the usage after it, with
// exit status 2. Runs before anything is loaded, so that it needs no browser.

// The value that `parse` makes of the arguments; `parse` throws an Error
// saying what is wrong with them.
export function readArguments(program, usage, parse) {
  const args = process.argv.slice(2);
  if (args.includes('--help') || args.includes('-h')) {
    process.stdout.write(usage);
    process.exit(0);
  }
  try {
    const option = args.find((arg) => arg.startsWith('-'));
    if (option !== undefined) throw new Error(`unknown option ${option}`);
    return parse(args);
  } catch (error) {
    process.stderr.write(`${program}: ${error.message}\n${usage}`);
    process.exit(2);
  }
}

// A whole number of 1 or more, written in decimal.
export function countOf(text, what) {
  if (!/^[1-9][0-9]*$/.test(text)) throw new Error(`not ${what}: ${text}`);
  return Number(text);
}
