#!/usr/bin/perl
# A SOCKS 4, 4A and 5 server built on IO::Socket::Socks in server mode, for the client's tests.
#
#     socks_server.pl PORT FOLDER
#
# Listens on 127.0.0.1:PORT without authentication and forks a process per client, so a client
# that stalls or vanishes mid-handshake holds up no other. Each child reads the request, connects
# to the host and port asked for (a name, from SOCKS 4A or a SOCKS 5 domain address, is resolved
# here, never by the client), answers success or failure, then relays bytes both ways, passing
# on each side's end of stream, until both sides are done. BIND and UDP ASSOCIATE are answered
# as not supported.
#
# Before answering, a child appends one line per request to FOLDER/requests.log:
#
#     VERSION COMMAND TYPE HOST PORT      e.g. "4 connect name localhost 8080"
#
# VERSION is 4 or 5, COMMAND connect, bind, udpassociate or the number sent, TYPE ipv4, ipv6 or
# name, and HOST exactly as the client sent it. A line is written before the reply, so a client
# holding the reply finds its line in the file. Runs until SIGTERM, which also ends the children.
use strict;
use warnings;
use Errno qw(ECONNREFUSED);
use IO::Select;
use IO::Socket::IP;
use IO::Socket::Socks qw(:constants $SOCKS_ERROR);
use POSIX qw(WNOHANG);

my ($port, $folder) = @ARGV;
die "usage: $0 PORT FOLDER\n" unless defined $folder && $port =~ /^\d+$/;

# A non-blocking listener hands out clients before their handshake is read, so only the
# client's own process ever waits for it.
my $server = IO::Socket::Socks->new(
    ProxyAddr    => '127.0.0.1',
    ProxyPort    => $port,
    Listen       => 16,
    ReuseAddr    => 1,
    Blocking     => 0,
    SocksVersion => [ 4, 5 ],
    SocksResolve => 1,    # SOCKS 4A names are accepted; SOCKS 5 replies carry addresses
) or die "cannot listen on 127.0.0.1:$port: $@\n";

my $parent = $$;
my %children;
$SIG{CHLD} = sub {
    while ((my $pid = waitpid(-1, WNOHANG)) > 0) { delete $children{$pid} }
};
$SIG{TERM} = sub { kill 'TERM', keys %children; exit 0 };
$SIG{PIPE} = 'IGNORE';

my $listening = IO::Select->new($server);
while (1) {
    next unless $listening->can_read(1);
    my $client = $server->accept() or next;    # a client that failed at once is dropped
    my $pid = fork();
    if (!defined $pid) { close $client; next }
    if ($pid) { $children{$pid} = 1; close $client; next }
    $SIG{TERM} = $SIG{CHLD} = 'DEFAULT';
    close $server;
    serve($client);
    exit 0;
}

sub serve {
    my ($client) = @_;
    return unless handshake($client);
    my ($command, $host, $port, $type) = @{ $client->command() };
    my $version = $client->version();
    log_request($version, $command, $type, $host, $port);
    if ($command != CMD_CONNECT) {
        reply($client, $version, $version == 4 ? REQUEST_FAILED : REPLY_CMD_NOT_SUPPORTED);
        return;
    }
    my $target = IO::Socket::IP->new(PeerHost => $host, PeerPort => $port, Timeout => 10);
    if (!$target) {
        my $refused = $! == ECONNREFUSED;
        reply($client, $version,
            $version == 4 ? REQUEST_FAILED : $refused ? REPLY_CONN_REFUSED : REPLY_HOST_UNREACHABLE);
        return;
    }
    my $bound = $target->sockhost;
    # A SOCKS 4 reply holds an IPv4 address alone, and a name may have led to ::1.
    $bound = '0.0.0.0' if $version == 4 && $bound =~ /:/;
    reply($client, $version, $version == 4 ? REQUEST_GRANTED : REPLY_SUCCESS,
        $bound, $target->sockport) or return;
    relay($client, $target);
}

# Completes the SOCKS handshake of a client that accept() handed out unread. False when the
# client broke off, sent nonsense or stayed silent for ten seconds.
sub handshake {
    my ($client) = @_;
    $client->blocking(0);
    my $waiting = IO::Select->new($client);
    until ($client->ready) {
        my $ready =
              $SOCKS_ERROR == SOCKS_WANT_READ  ? $waiting->can_read(10)
            : $SOCKS_ERROR == SOCKS_WANT_WRITE ? $waiting->can_write(10)
            :                                    0;
        return 0 unless $ready;
    }
    $client->blocking(1);
    return 1;
}

sub reply {
    my ($client, $version, $code, $host, $port) = @_;
    return $client->command_reply($code, $host // '0.0.0.0', $port // 0);
}

sub log_request {
    my ($version, $command, $type, $host, $port) = @_;
    my %commands = (CMD_CONNECT, 'connect', CMD_BIND, 'bind', CMD_UDPASSOC, 'udpassociate');
    my %types    = (ADDR_IPV4, 'ipv4', ADDR_IPV6, 'ipv6', ADDR_DOMAINNAME, 'name');
    my $line = join(' ', $version, $commands{$command} // $command, $types{$type} // $type,
        $host // '-', $port) . "\n";
    open(my $log, '>>', "$folder/requests.log") or die "requests.log: $!\n";
    syswrite($log, $line);    # one write per line, so lines of parallel children never mix
    close $log;
}

# Copies bytes both ways. An end of stream on one side becomes a shutdown of writing on the
# other; the relay ends when both sides have ended, on an error, or once the server is gone.
sub relay {
    my ($client, $target) = @_;
    my %peer = ($client => $target, $target => $client);
    my $open = IO::Select->new($client, $target);
    while ($open->count && getppid() == $parent) {
        for my $from ($open->can_read(1)) {
            my $got = sysread($from, my $bytes, 65536);
            return unless defined $got;
            if ($got == 0) {
                shutdown($peer{$from}, 1);
                $open->remove($from);
                next;
            }
            for (my $at = 0; $at < $got;) {
                my $sent = syswrite($peer{$from}, $bytes, $got - $at, $at);
                return unless defined $sent;
                $at += $sent;
            }
        }
    }
}
