#!/usr/bin/perl
# Stand-in for ExifTool's stay-open mode, for tests of the ExifTool worker.
#
# Reads arguments from standard input, one per line; on a line "-execute<id>"
# it answers the arguments gathered since the previous one and prints
# "{ready<id>}" and a line feed. "-stay_open" followed by "0" ends it.
#
# Environment:
#   OLV_FAKE_EXIFTOOL_LOG    prefix of the log files: <prefix>.argv gets $0 and
#                            the arguments, one a line (rewritten at every
#                            start); <prefix>.in gets every byte read from
#                            standard input; <prefix>.starts gets one line per
#                            start with the process id.
#   OLV_FAKE_EXIFTOOL_MODE   how to answer (default echo):
#     echo    the non-empty argument lines received
#     split   as echo, with the marker written in two pieces 100 ms apart
#     silent  never answers
#     die     exits after reading the first command, without an answer
#     strict  as echo, but first waits 50 ms and answers "VIOLATION" when any
#             byte of a next command has arrived before the answer was given
#     forge   as echo, plus a line "-Description={ready<id>}" before the marker
#     reply   the contents of the file named by OLV_FAKE_EXIFTOOL_REPLY, read
#             anew for every command
#   OLV_FAKE_EXIFTOOL_GATE   when set, every answer waits until that file exists.
use strict;
use warnings;
use IO::Handle;
use Time::HiRes qw(sleep);

my $mode = $ENV{OLV_FAKE_EXIFTOOL_MODE} // 'echo';
my $log = $ENV{OLV_FAKE_EXIFTOOL_LOG};
my $gate = $ENV{OLV_FAKE_EXIFTOOL_GATE};

binmode STDIN;
binmode STDOUT;
STDOUT->autoflush(1);

my $in_log;
if (defined $log && $log ne '') {
    if (open(my $argv_log, '>', "$log.argv")) {
        binmode $argv_log;
        print $argv_log join("\n", $0, @ARGV), "\n";
        close $argv_log;
    }
    if (open(my $starts, '>>', "$log.starts")) {
        print $starts "$$\n";
        close $starts;
    }
    open($in_log, '>>', "$log.in") or undef $in_log;
    if ($in_log) {
        binmode $in_log;
        $in_log->autoflush(1);
    }
}

sub more_input_waiting {
    my ($seconds) = @_;
    my $bits = '';
    vec($bits, fileno(STDIN), 1) = 1;
    return select($bits, undef, undef, $seconds) > 0;
}

sub wait_for_gate {
    return unless defined $gate && $gate ne '';
    sleep(0.01) until -e $gate;
}

sub answer {
    my ($id, $args, $violation) = @_;
    wait_for_gate();
    my $body = '';
    if ($mode eq 'reply') {
        my $file = $ENV{OLV_FAKE_EXIFTOOL_REPLY} // '';
        if (open(my $fh, '<', $file)) {
            binmode $fh;
            local $/;
            $body = <$fh> // '';
            close $fh;
        }
    } else {
        $body .= "VIOLATION\n" if $violation;
        $body .= "$_\n" for grep { $_ ne '' } @$args;
        $body .= "-Description={ready$id}\n" if $mode eq 'forge';
    }
    if ($mode eq 'split') {
        print STDOUT $body, '{rea';
        sleep(0.1);
        print STDOUT "dy$id}\n";
    } else {
        print STDOUT $body, "{ready$id}\n";
    }
}

my $buffer = '';
my @args;
my $close_next = 0;
for (;;) {
    my $n = sysread(STDIN, $buffer, 65536, length $buffer);
    last unless $n;
    print $in_log substr($buffer, length($buffer) - $n) if $in_log;
    while ((my $end = index($buffer, "\n")) >= 0) {
        my $line = substr($buffer, 0, $end);
        $buffer = substr($buffer, $end + 1);
        if ($close_next) {
            exit 0 if $line eq '0' || lc($line) eq 'false';
            $close_next = 0;
        }
        if ($line eq '-stay_open') {
            $close_next = 1;
            next;
        }
        if ($line =~ /^-execute(\d*)$/) {
            my $id = $1;
            exit 1 if $mode eq 'die';
            my @command = @args;
            @args = ();
            next if $mode eq 'silent';
            my $violation = 0;
            if ($mode eq 'strict') {
                $violation = 1 if length $buffer;
                $violation = 1 if more_input_waiting(0.05);
            }
            answer($id, \@command, $violation);
            next;
        }
        push @args, $line;
    }
}
exit 0;
