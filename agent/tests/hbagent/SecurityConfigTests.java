package hbagent;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.zip.DeflaterOutputStream;
import org.apache.activemq.command.ActiveMQTextMessage;
import org.apache.activemq.util.ByteSequence;

/**
 * The security settings without a broker: secrets refused where others can
 * read them, passwords read from files and the environment, the embedded
 * broker's listen check and access rules, and the request size measured
 * before the body is decoded.
 */
public final class SecurityConfigTests extends TestCase {
    private SecurityConfigTests() {
        test("passwords on the command line, in the properties or in a URL are refused", this::inlineSecrets);
        test("passwords come from the named file (read at each use) or else the environment", this::passwords);
        test("an embedded broker beyond loopback needs users, groups and a request group", this::listenCheck);
        test("access rules: the agent's user must exist and belong to a group", this::accessRules);
        test("request size is taken from the encoded body, compressed ones by their declared length", this::sizes);
        test("clients refuse a password in their properties file", this::clientSettings);
    }

    public static void main(String[] args) { System.exit(new SecurityConfigTests().runAll() == 0 ? 0 : 1); }

    private static ServiceConfig service(String... defines) { return ServiceConfig.of(config(defines), Map.of()); }

    private void inlineSecrets() throws Exception {
        for (String key : List.of("agent.broker.password", "agent.tls.keyStorePassword",
                "agent.tls.trustStorePassword")) {
            fails(key + " is not taken from the properties or the command line", () -> config(key + "=hunter2"));
            String message = throwsA(HbAgentException.class, () -> config(key + "=hunter2")).getMessage();
            check(message.contains("File or the environment variable HB_"), message);
            check(!message.contains("hunter2"), "the refusal repeats the password: " + message);
        }
        // The same from a properties file.
        Path file = write("inline.properties", "agent.broker.password = hunter2\n");
        fails("agent.broker.password is not taken", () -> AgentConfig.load(file, Map.of()));
        for (String url : List.of("tcp://127.0.0.1:1?jms.password=hunter2", "ssl://h:1?keyStorePassword=hunter2",
                "tcp://admin:hunter2@127.0.0.1:1", "failover:(tcp://a:1,tcp://b:1)?jms.Password=hunter2")) {
            fails("agent.broker.url carries a password", () -> service("agent.broker.url=" + url));
        }
        // A URL with user-less options stays usable.
        service("agent.broker.url=failover:(tcp://a:1)?randomize=false&jms.userName=x");
    }

    private void passwords() throws Exception {
        Path file = write("password", "s3cret\n");
        ServiceConfig c = ServiceConfig.of(config("agent.broker.url=tcp://127.0.0.1:1", "agent.broker.user=hb",
                "agent.broker.passwordFile=" + file), Map.of("HB_BROKER_PASSWORD", "from-env"));
        equal("s3cret", c.security.password());
        Files.writeString(file, "changed\r\n");
        equal("changed", c.security.password());
        Files.writeString(file, "");
        equal(null, c.security.password());
        Files.delete(file);
        fails("agent.broker.passwordFile: cannot read", c.security::password);

        c = ServiceConfig.of(config("agent.broker.url=tcp://127.0.0.1:1", "agent.broker.user=hb"),
                Map.of("HB_BROKER_PASSWORD", "from-env"));
        equal("from-env", c.security.password());
        equal("from-env", c.security.factory("tcp://127.0.0.1:1").getPassword());
        equal("hb", c.security.factory("tcp://127.0.0.1:1").getUserName());
        check(!c.security.toString().contains("from-env"), "the description holds no password");
        // Without a user no credentials are sent, whatever the environment holds.
        c = ServiceConfig.of(config("agent.broker.url=tcp://127.0.0.1:1"), Map.of("HB_BROKER_PASSWORD", "x"));
        equal(null, c.security.factory("tcp://127.0.0.1:1").getUserName());
        equal(null, c.security.factory("tcp://127.0.0.1:1").getPassword());
        // A key store that is not there is named, not silently skipped.
        ServiceConfig t = service("agent.broker.url=ssl://127.0.0.1:1",
                "agent.tls.trustStore=" + dir().resolve("missing.p12"));
        fails("agent.tls.trustStore: cannot read", () -> t.security.factory("ssl://127.0.0.1:1"));
    }

    private void listenCheck() throws Exception {
        for (String listen : List.of("tcp://127.0.0.1:61616", "tcp://localhost:61616", "ssl://[::1]:61617",
                "vm://hbagent")) {
            service("agent.broker.listen=" + listen);
        }
        for (String listen : List.of("tcp://0.0.0.0:61616", "tcp://:61616", "nio+ssl://0.0.0.0:1")) {
            fails("is not a loopback address, and anyone reaching it could send requests",
                    () -> service("agent.broker.listen=" + listen));
        }
        // An existing broker is the broker's own business: no listen check.
        service("agent.broker.url=tcp://10.1.2.3:61616", "agent.broker.listen=tcp://0.0.0.0:1");
        writeAccess();
        ServiceConfig c = service(access("agent.broker.listen=tcp://0.0.0.0:61616"));
        equal("requesters", c.access.requestGroup);
        equal(List.of("agents"), List.copyOf(c.access.groupsOf("hb")));
    }

    private void writeAccess() throws IOException {
        write("users.properties", "hb = pw1\nalice = pw2\nmallory = pw3\n");
        write("groups.properties", "agents = hb\nrequesters = alice, hb2\nothers=mallory\n");
    }

    private String[] access(String... more) throws IOException {
        List<String> all = new java.util.ArrayList<>(List.of(
                "agent.broker.usersFile=" + dir().resolve("users.properties"),
                "agent.broker.groupsFile=" + dir().resolve("groups.properties"), "agent.broker.requestGroup=requesters",
                "agent.broker.user=hb"));
        all.addAll(List.of(more));
        return all.toArray(new String[0]);
    }

    private void accessRules() throws Exception {
        writeAccess();
        fails("access needs agent.broker.usersFile, agent.broker.groupsFile and agent.broker.requestGroup together",
                () -> service("agent.broker.usersFile=" + dir().resolve("users.properties")));
        fails("agent.broker.requestGroup \"nobody\" is not a group",
                () -> service(access("agent.broker.requestGroup=nobody")));
        fails("set agent.broker.user to the agent's user", () -> service(access("agent.broker.user=")));
        fails("agent.broker.user \"eve\" is not a user", () -> service(access("agent.broker.user=eve")));
        write("groups.properties", "requesters = alice\n");
        fails("agent.broker.user \"hb\" belongs to no group", () -> service(access()));
        fails("agent.broker.usersFile: cannot read",
                () -> service(access("agent.broker.usersFile=" + dir().resolve("none"))));
    }

    private void sizes() throws Exception {
        String text = "\u00e9".repeat(600);  // 1200 bytes of UTF-8
        ActiveMQTextMessage plain = new ActiveMQTextMessage();
        plain.setText(text);
        plain.storeContentAndClear();
        equal(1200L, RequestLimits.encodedSize(plain));
        check(RequestLimits.oversized(plain, 1199).contains("larger than agent.serve.maxMessageBytes (1199 bytes)"),
                "1200 bytes over 1199");
        equal(null, RequestLimits.oversized(plain, 1200));

        // A compressed body as a client with compression sends it: deflated length and bytes.
        ActiveMQTextMessage compressed = new ActiveMQTextMessage();
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] utf8 = "x".repeat(5_000_000).getBytes(StandardCharsets.UTF_8);
        try (DataOutputStream out = new DataOutputStream(new DeflaterOutputStream(bytes))) {
            out.writeInt(utf8.length);
            out.write(utf8);
        }
        check(bytes.size() < 100_000, "the body compresses well");
        compressed.setContent(new ByteSequence(bytes.toByteArray()));
        compressed.setCompressed(true);
        equal(5_000_000L, RequestLimits.encodedSize(compressed));
        check(RequestLimits.oversized(compressed, 1 << 20) != null, "declared 5 MB over 1 MiB");
        // ActiveMQ reads the body the same way: the measured length is the real one.
        equal(5_000_000, compressed.getText().length());

        // Held as a String (in-VM): counted, and only as far as the limit.
        ActiveMQTextMessage local = new ActiveMQTextMessage();
        local.setText("\ud83d\ude00ab");
        equal(-1L, RequestLimits.encodedSize(local));
        equal(null, RequestLimits.oversized(local, 6));
        check(RequestLimits.oversized(local, 5) != null, "6 bytes over 5");
        equal(11L, RequestLimits.utf8Length("a".repeat(1000), 10));
    }

    private void clientSettings() throws Exception {
        Path file = write("client.properties", "agent.broker.password = x\n");
        String message = throwsA(BrokerClient.UsageException.class,
                () -> BrokerClient.security(BrokerClient.properties(file), Map.of())).getMessage();
        check(message.contains("agent.broker.password is not taken"), message);
    }
}
