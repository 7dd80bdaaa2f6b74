#!/usr/bin/perl
# The export's work done by a Perl DBI client (DBD::Firebird), as a peer to
# measure the service against: the same statements, prepared once and
# executed again for every (day, product) pair and every day, every row
# read, no document built.
#
# Usage: peer.pl HOST PORT DATABASE FIRST LAST
# SYSDBA's password comes from $VT_FB_PASSWORD. The statements are read from
# database/host_queries.cc, so the peer runs exactly the service's texts.
# Like the service, it first asks a server of version 4.0 or later to deliver
# 4.0's new types as text (a 3.0 client describes none of them): the same
# statements, read from SessionTypeRequests in database/server_session.cc.
# Prints the same "name=value" lines as bench_floor (the totals must agree).
use strict;
use warnings;
use DBI;
use File::Basename qw(dirname);
use Time::HiRes qw(time);

@ARGV == 5 or die "usage: $0 HOST PORT DATABASE FIRST LAST\n";
my ($host, $port, $database, $first, $last) = @ARGV;

# The statement texts: each kSqlTB... = Lines({ "line", ... }); joined with "\n".
my $source = dirname(__FILE__) . '/../database/host_queries.cc';
open my $in, '<', $source or die "$source: $!\n";
my $text = do { local $/; <$in> };
my %sql;
while ($text =~ /const std::string (kSqlTB\w+) = Lines\(\{(.*?)\}\);/sg) {
  my ($name, $body) = ($1, $2);
  my @lines = $body =~ /"((?:[^"\\]|\\.)*)"/g;
  ($sql{$name} = join("\n", @lines)) =~ s/:[A-Z_]+/?/g;
}
for my $name (qw(kSqlTBDatas kSqlTBVendas kSqlTBCompras kSqlTBMedicos kSqlTBDatasAtendimento
                 kSqlTBAtendimentos)) {
  die "$source: no $name\n" unless defined $sql{$name};
}

# The session's requests: the texts of SessionTypeRequests' list.
my $session_source = dirname(__FILE__) . '/../database/server_session.cc';
open my $session_in, '<', $session_source or die "$session_source: $!\n";
my $session_text = do { local $/; <$session_in> };
my ($requests) = $session_text =~ /\bSessionTypeRequests\(.*?\breturn \{(\s*".*?)\};/s
  or die "$session_source: no list of requests in SessionTypeRequests\n";
my @session_requests = $requests =~ /"((?:[^"\\]|\\.)*)"/g;
die "$session_source: SessionTypeRequests lists no statement\n" unless @session_requests;

(my $count_sql = $sql{kSqlTBDatas}) =~ s/\n[^\n]*$//;
$count_sql = "SELECT COUNT(*) FROM (\n$count_sql\n) A";

my $dbh = DBI->connect(
  "dbi:Firebird:db=$database;host=$host;port=$port;ib_charset=ISO8859_1;ib_dialect=3",
  'SYSDBA', $ENV{VT_FB_PASSWORD} // 'masterkey',
  { AutoCommit => 0, RaiseError => 1, PrintError => 0, ib_dateformat => '%Y-%m-%d' });
# The export's read-only transaction: read committed, record version, no wait.
$dbh->func(-access_mode => 'read_only', -isolation_level => ['read_committed', 'record_version'],
           -lock_resolution => 'no_wait', 'ib_set_tx_param');

# The server's version, asked as the service asks it (one request), and the
# same rule: 4.0 or later, or, when the server does not say, a database
# structure (ODS) of 13 or later, which came with 4.0. DBD::Firebird gives the
# version as "LI-V6.3.5.3140 Firebird 4.0": the engine's is the last "N.N".
my $info = $dbh->func('version', 'ods_version', 'ib_database_info');
my ($major) = ($info->{version} // '') =~ /Firebird (\d+)\.\d+/;
if (defined $major ? $major >= 4 : ($info->{ods_version} // 0) >= 13) {
  $dbh->do($_) for @session_requests;
}

my %sth = map { $_ => $dbh->prepare($sql{$_}) } keys %sql;
my $count = $dbh->prepare($count_sql);
my %totals = map { $_ => 0 } qw(pairs days statements sales purchases prescriptions attendances);

# Ten-thousandths of a NUMERIC(_, 4) value as DBD::Firebird gives it.
sub ticks { my $v = shift; return 0 unless defined $v; $v =~ s/\.//; return $v + 0; }

# Executes `$sth` with `@params` and reads every row; returns the first.
sub run_all {
  my ($sth, @params) = @_;
  $sth->execute(@params);
  $totals{statements}++;
  my $first;
  while (my $row = $sth->fetchrow_arrayref) { $first //= [@$row]; }
  return $first;
}

my $start = time;
my $walk = $sth{kSqlTBDatas};
$walk->execute($first, $last, $first, $last);
$totals{statements}++;
my $pair = $walk->fetchrow_arrayref;
run_all($count, $first, $last, $first, $last) if $pair;
while ($pair) {
  my ($day, $product) = @$pair;
  my $sales = run_all($sth{kSqlTBVendas}, $day, $product);
  $totals{sales} += ticks($_) for @{ $sales // [] };
  $totals{purchases}++ if run_all($sth{kSqlTBCompras}, $day, $product);
  $totals{prescriptions}++ if run_all($sth{kSqlTBMedicos}, $day, $product);
  $totals{pairs}++;
  $pair = $walk->fetchrow_arrayref;
}
my $days = $sth{kSqlTBDatasAtendimento};
$days->execute($first, $last, $first, $last);
$totals{statements}++;
while (my $row = $days->fetchrow_arrayref) {
  my $attendances = run_all($sth{kSqlTBAtendimentos}, $row->[0]);
  $totals{attendances} += $attendances->[0];
  $totals{days}++;
}
$totals{seconds} = sprintf '%.3f', time - $start;
$_->finish for values %sth;
$dbh->commit;
$dbh->disconnect;
print "$_=$totals{$_}\n" for qw(pairs days statements sales purchases prescriptions attendances
                                 seconds);
