// Differential table: files::parse_url (through url_probe) against the reference WHATWG parser of
// pages, field by field. Usage: node url_whatwg.mjs <url_probe>
import { execFileSync } from 'node:child_process';
import { URL } from 'whatwg-url';

const cases = [
  // special schemes, hosts and ports
  'https://example.com', 'HTTPS://EXAMPLE.COM:443/a/b?c#d', 'http://example.com:80/', 'http://example.com:8080',
  'http://example.com:65535', 'http://example.com:65536', 'http://example.com:0', 'http://example.com:00080/',
  'http://example.com:/x', 'http://:80/', 'http://', 'http:example.com/x', 'http:\\\\example.com\\a\\b',
  'https:///\\example.com', 'ws://example.com:80', 'wss://example.com:443/', 'ftp://example.com:21/f',
  '  https://example.com/ \n', 'ht\ttp://exa\nmple.com/', 'http://user:pa:ss@example.com/',
  'http://@example.com/', 'http://a@b@example.com/', 'http://user@/', 'http://ex ample.com/',
  'http://exa%41mple.com/', 'http://exa%2fmple.com/', 'http://example.com./', 'http://example..com/',
  'http://a<b/', 'http://a^b/', 'http://a%b/', 'http://%zz/', 'http://example.com/%zz',
  // IDNA
  'https://bücher.de/', 'https://xn--bcher-kva.de/', 'https://BÜCHER.de', 'https://faß.de/',
  'https://例え.テスト/パス?クエリ#断片', 'https://ＥＸＡＭＰＬＥ.com/', 'https://ab--c.com/', 'https://-x-.com/',
  'https://xn--a.com/', 'https://xn--/', 'https://a\u200db.com/', 'https://\u0661.com/', 'https://%E2%82%AC.com/',
  'https://%80.com/', 'https://a.b.c.d.e.f.g/',
  // IPv4 forms
  'http://127.0.0.1/', 'http://0x7f.1/', 'http://0177.0.0.1/', 'http://2130706433/', 'http://127.1/',
  'http://127.0.0.1./', 'http://256.0.0.1/', 'http://1.2.3.4.5/', 'http://0x/', 'http://0x100000000/',
  'http://4294967295/', 'http://4294967296/', 'http://1.2.3.09/', 'http://foo.09/', 'http://foo.0x4/',
  'http://1.2.3.4x/', 'http://10.0.0.1:8080/x',
  // IPv6
  'http://[::1]/', 'http://[::1]:8080/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:2:0:0:0:3]/',
  'http://[1:0:0:0:2:0:0:3]/', 'http://[::ffff:192.168.0.1]/', 'http://[::ffff:1.2.3]/', 'http://[1::2::3]/',
  'http://[::1/', 'http://[:1]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[FE80::1%25eth0]/', 'http://[fe80::]/',
  'http://[0::0]/', 'http://[1:2:3:4:5:6:7::]/', 'foo://[::1]:5/',
  // other schemes, "name:port" and opaque paths
  'localhost:8080', 'example.com:443', 'mailto:someone@example.com', 'about:blank', 'javascript:alert(1)',
  'data:text/plain,a b', 'foo:a b ?c', 'foo:a b #c', 'foo://host/path', 'foo://', 'foo:///x', 'foo:/.//x',
  'foo://h%41st/', 'foo://a b/', 'foo://ü/', 'urn:a:b', 'sc:\\../', 'a+b-c.d:x', '1http://x/', '//example.com',
  '/path', '', '  ', 'non-spec:/..//p',
  // paths, queries, fragments
  'http://example.com/a/./b/../c', 'http://example.com/a/%2e/b/%2E%2e/c', 'http://example.com/..', 'http://example.com/a/..',
  'http://example.com/a b/ü/{x}^`', 'http://example.com/?a b"\'<>#f g`', 'foo://h/?a b\'', 'http://example.com/#a b"<>`',
  'http://example.com/?', 'http://example.com/#', 'http://example.com/?#',
  // file URLs
  'file:///C:/Users/Ann/a.txt', 'file:C:/Users/Ann/a.txt', 'file://localhost/C:/x', 'file://LOCALHOST/C:/x',
  'file://server/share/dir/f%20g.txt', 'file:///C|/x', 'file:/C:/x', 'file:C|/x', 'file://C:/x', 'file:///c:/../..',
  'file:///C:/a/../../b', 'file:///', 'file:', 'file:///tmp/x', 'file://[::1]/x', 'file://10.0.0.1/s/x',
  'file://ser%76er/s', 'file:\\\\server\\share\\x', 'file:///C:/%E4%BD%A0%E5%A5%BD', 'file:///C:/%FF',
  'file:///C%3A/x', 'file://host/C:/x', 'file:///C:/a?q#f',
];

const probe = process.argv[2];
const ours = JSON.parse(execFileSync(probe, { input: JSON.stringify(cases) }).toString());
const fields = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search', 'hash'];
let failures = 0;
cases.forEach((input, i) => {
  let expected = null;
  try {
    const u = new URL(input);
    expected = Object.fromEntries(fields.map((f) => [f, u[f]]));
  } catch {
    expected = null;
  }
  const got = ours[i] && Object.fromEntries(fields.map((f) => [f, ours[i][f]]));
  if (JSON.stringify(got) !== JSON.stringify(expected)) {
    failures += 1;
    console.log(`MISMATCH ${JSON.stringify(input)}\n  expected ${JSON.stringify(expected)}\n  got      ${JSON.stringify(got)}`);
  }
});
console.log(`${cases.length - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
